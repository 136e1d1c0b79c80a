/*
 * Starts a velko child whose standard output and errors share one pipe, then lets a test read that
 * pipe against real-time deadlines and reap the child. readSome is the only reader: it polls until
 * a deadline and appends raw bytes to pending_, which waitForLine cuts into lines_ and readAll
 * hands back whole. reaped wraps a non-blocking waitpid and keeps the wait status, and awaitEnd,
 * waitForExit, ended, signal and stop all build on it. Once the child is reaped its PID is never
 * signalled again, and the destructor kills only a child that has not been reaped.
 */
#include "support/VelkoProcess.h"

#include "support/ChildProcess.h"
#include "support/RealTimeLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace velko::test {

VelkoProcess::VelkoProcess(const std::string& executable,
                           const std::vector<std::string>& environment,
                           const std::vector<std::string>& arguments) {
    // O_CLOEXEC keeps both ends of the pipe out of other programs this process starts; the write
    // end is handed to the child as both its output and its errors.
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> args{executable};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // The caller's entries are copied, every XDG_CACHE_HOME entry is dropped and one pointing at
    // cache_ is appended, so the child sees exactly one, whatever the caller passed.
    std::vector<std::string> ownCache = environment;
    std::erase_if(ownCache, [](const std::string& e) { return e.starts_with("XDG_CACHE_HOME="); });
    ownCache.push_back("XDG_CACHE_HOME=" + cache_.path().string());
    pid_ = startChild(args, ownCache, {.output = fds[1], .errors = fds[1]});
    EXPECT_GT(pid_, 0) << "cannot start " << executable;
    ::close(fds[1]);
    // With the parent's copy of the write end closed just above, a read of zero bytes means the
    // child and everything that inherited the end have closed it; otherwise the pipe would never
    // report its end.
    output_ = fds[0];
}

VelkoProcess::~VelkoProcess() {
    // A reaped child is skipped: its PID may already belong to another program.
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
}

std::vector<std::string> VelkoProcess::inheritedEnvironment(
    const std::vector<std::string>& changes) {
    return changedEnvironment(changes);
}

bool VelkoProcess::readSome(std::chrono::steady_clock::time_point deadline) {
    // duration_cast truncates, so with under 1 ms left the count is 0 and the read gives up
    // without polling.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{output_, POLLIN, 0};
    // False when the deadline has passed, the poll timed out or the poll failed.
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    // Set on every read that runs: a later read returning data or an error clears it again.
    outputClosed_ = got == 0;
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
    return true;
}

bool VelkoProcess::waitForLine(const std::string& text, std::chrono::milliseconds limit) {
    // The deadline is fixed once, so lines that arrive slowly cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + realTimeLimit(limit);
    do {
        // Complete lines already pending are checked before anything new is read; each one goes to
        // lines_ whether or not it matches. With pending "a\nready\nb" and text "ready", "a" and
        // "ready" are kept, true is returned and "b" waits for the next call.
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            lines_.push_back(line);
            if (line.find(text) != std::string::npos) return true;
        }
    } while (readSome(deadline));
    // On a deadline or the end of output an unfinished line stays in pending_ for later calls.
    return false;
}

std::string VelkoProcess::readAll(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + realTimeLimit(limit);
    // Reads until the output closes or the deadline passes.
    while (readSome(deadline)) {
    }
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    // Every consumed line comes back, including those waitForLine already matched, followed by the
    // unterminated tail.
    return all + pending_;
}

bool VelkoProcess::reaped() {
    if (exited_) return true;
    if (pid_ <= 0) {
        // W_EXITCODE builds a status that WIFEXITED accepts and WEXITSTATUS reads as 127.
        status_ = W_EXITCODE(127, 0);  // as a shell says of a program it cannot run
        exited_ = true;
    } else {
        // waitpid answers 0 while the child runs and its PID once the child has ended and been
        // reaped.
        exited_ = ::waitpid(pid_, &status_, WNOHANG) != 0;
    }
    return exited_;
}

bool VelkoProcess::awaitEnd(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + realTimeLimit(limit);
    while (!reaped()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Keep reading: a process whose output pipe is full cannot end.
        if (!readSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(10))) {
            // Once the output is closed, poll answers at once and readSome returns false straight
            // away; the sleep keeps the loop from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return true;
}

std::optional<int> VelkoProcess::waitForExit(std::chrono::milliseconds limit) {
    if (!awaitEnd(limit)) return std::nullopt;
    // A signal ending the process fails the test but still returns no status.
    if (!WIFEXITED(status_)) ADD_FAILURE() << "ended by signal " << WTERMSIG(status_);
    return WIFEXITED(status_) ? std::optional(WEXITSTATUS(status_)) : std::nullopt;
}

std::optional<std::string> VelkoProcess::ended() {
    if (!reaped()) return std::nullopt;
    if (WIFEXITED(status_)) return "exited with status " + std::to_string(WEXITSTATUS(status_));
    // sigabbrev_np gives the name without its "SIG" prefix, or null for an unknown number: 11
    // becomes "was killed by SIGSEGV", an unnamed number "was killed by signal N".
    const char* name = ::sigabbrev_np(WTERMSIG(status_));
    return "was killed by " +
           (name ? "SIG" + std::string(name) : "signal " + std::to_string(WTERMSIG(status_)));
}

void VelkoProcess::signal(int number) {
    if (!reaped()) ::kill(pid_, number);
}

std::string VelkoProcess::stop(std::chrono::milliseconds limit) {
    // signal does nothing to a process that has already been reaped, so stopping twice sends
    // nothing the second time.
    signal(SIGTERM);
    if (!awaitEnd(limit)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        exited_ = true;
    }
    // Either awaitEnd reaped the child or the blocking waitpid above did, so ended() holds a value
    // here.
    return *ended();
}

}  // namespace velko::test
