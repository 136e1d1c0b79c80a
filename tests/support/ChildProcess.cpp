/*
 * Starts child processes for tests. startChild finds the program on PATH and builds argv and envp.
 * It then hands the fork to one long-lived ForkingThread, so that PR_SET_PDEATHSIG follows a
 * thread that lasts as long as the process. In the child, signals are reset, the standard streams
 * are redirected, other descriptors are marked close-on-exec and the program is exec'd. A failed
 * exec's errno comes back through a close-on-exec pipe. ChildProcess owns the resulting pid: it
 * reaps it in hasExited or stop and sends SIGTERM when destroyed.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace velko::test {
namespace {

// Forks every child of this process. A child's death signal follows the thread that forked it,
// not the process: forked by a test's worker thread, a server would be stopped as soon as that
// thread ended. This thread ends only with the process.
class ForkingThread {
public:
    // The one of this process; a child forked from this process without exec (a death test) makes
    // its own, the thread of its parent not being there.
    static ForkingThread& instance() {
        // Registered once: before a fork, guard is locked so no fork splits instance() while it
        // holds the lock. A forked child unlocks it and forgets the pointer, because the serving
        // thread does not exist in the child.
        static const bool registered = (::pthread_atfork(lockGuard, unlockGuard, forget), true);
        (void)registered;
        const std::lock_guard lock(guard());
        if (!current()) current() = new ForkingThread;  // never deleted: it outlives the children
        return *current();
    }

    // Blocks on the future until the forking thread has run the job, so the job may capture the
    // caller's locals by reference.
    pid_t run(std::function<pid_t()> job) {
        std::packaged_task<pid_t()> task(std::move(job));
        auto result = task.get_future();
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(task));
        }
        wake_.notify_one();
        return result.get();
    }

private:
    // The detached thread inherits the fully blocked mask; the caller's own mask is restored right
    // after.
    ForkingThread() {
        // Blocking every signal here keeps signals sent to the process off this thread; the
        // children unblock them.
        sigset_t all;
        sigset_t previous;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        std::thread([this] { serve(); }).detach();
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    // The lock is released before the task runs, so other callers can queue their jobs while a
    // fork is in progress.
    [[noreturn]] void serve() {
        for (;;) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            auto task = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            task();
        }
    }

    static std::mutex& guard() {
        static std::mutex mutex;
        return mutex;
    }
    static ForkingThread*& current() {
        static ForkingThread* thread = nullptr;
        return thread;
    }
    static void lockGuard() { guard().lock(); }
    static void unlockGuard() { guard().unlock(); }
    static void forget() {
        unlockGuard();
        current() = nullptr;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<pid_t()>> jobs_;
};

// The program's file: found on PATH as posix_spawnp would, when its name has no slash.
std::string programFile(const std::string& name) {
    const char* path = ::getenv("PATH");
    if (name.find('/') != std::string::npos || !path) return name;
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string file = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(file.c_str(), X_OK) == 0) return file;
    }
    return name;
}

// The pointers point into `strings`, which must outlive them and stay unchanged; the trailing
// nullptr ends the list as execve expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The child between fork and exec: async-signal-safe calls only. Its exec's errno goes to
// `failure` (closed on a successful exec).
[[noreturn]] void becomeChild(pid_t parent, const ChildStreams& streams, int deathSignal,
                              int failure, const char* file, char* const* argv, char* const* envp) {
    // If the parent died before prctl took effect, getppid no longer matches, and the child exits
    // instead of running on as an orphan.
    if (::prctl(PR_SET_PDEATHSIG, deathSignal) != 0 || ::getppid() != parent) ::_exit(126);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &byDefault, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int given[] = {streams.input, streams.output, streams.errors};
    // A negative descriptor leaves that stream inherited from the parent.
    for (int i = 0; i < 3; ++i) {
        if (given[i] >= 0 && ::dup2(given[i], targets[i]) < 0) ::_exit(126);
    }
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(file, argv, envp);
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(failure, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

pid_t startChild(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, ChildStreams streams,
                 int deathSignal) {
    if (arguments.empty()) return -1;
    std::vector<std::string> args(arguments);
    std::vector<std::string> variables(environment);
    const std::string file = programFile(args.front());
    const auto argv = pointers(args);
    const auto envp = pointers(variables);
    // The write end closes on a successful exec, so the read below sees end-of-file then, or an
    // errno value after a failed exec.
    int failure[2];
    if (::pipe2(failure, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ForkingThread::instance().run([&] {
        const pid_t forked = ::fork();
        if (forked == 0)
            becomeChild(parent, streams, deathSignal, failure[1], file.c_str(), argv.data(),
                        envp.data());
        return forked;
    });
    ::close(failure[1]);
    int error = 0;
    // This read blocks until the child has exec'd or failed; a failed fork (pid -1) skips it.
    const bool execFailed = pid > 0 && ::read(failure[0], &error, sizeof error) > 0;
    ::close(failure[0]);
    if (execFailed) {
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

pid_t startLoggedChild(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment,
                       const std::filesystem::path& log) {
    // Input comes from /dev/null, while output and errors share one log file opened for appending.
    // The child keeps its dup2 copies, so the parent closes its own descriptors afterwards.
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = input >= 0 && output >= 0
                          ? startChild(arguments, environment, {input, output, output})
                          : -1;
    for (const int fd : {input, output})
        if (fd >= 0) ::close(fd);
    return pid;
}

// "NAME=value" replaces NAME, and a bare "NAME" removes it. For example, with A=0 and B=2 in the
// environment and changes {"A=1", "B"}, the result holds A=1 and no B.
std::vector<std::string> changedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) result.emplace_back(*entry);
    for (const auto& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(result, [&](const std::string& e) { return e.starts_with(name + "="); });
        if (change.find('=') != std::string::npos) result.push_back(change);
    }
    return result;
}

ChildProcess::ChildProcess(std::vector<std::string> arguments,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& log)
    : pid_(log.empty() ? startChild(arguments, changedEnvironment(environment))
                       : startLoggedChild(arguments, changedEnvironment(environment), log)) {
    // A failed start leaves pid_ at 0, so hasExited answers true and stop does nothing.
    if (pid_ < 0) pid_ = 0;
}

ChildProcess::~ChildProcess() {
    stop(SIGTERM);
}

// waitpid with WNOHANG returns 0 while the child runs; any other result counts as exited and
// clears pid_, so the child is never waited for again.
bool ChildProcess::hasExited() {
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return false;
    pid_ = 0;
    return true;
}

// Waits for the child after signalling it, so it is reaped and pid_ can be cleared.
void ChildProcess::stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
}

}  // namespace velko::test
