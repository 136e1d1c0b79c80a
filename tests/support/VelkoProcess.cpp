#include "support/VelkoProcess.h"

#include "support/RealTimeLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace velko::test {
namespace {

std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

VelkoProcess::VelkoProcess(const std::string& executable,
                           const std::vector<std::string>& environment,
                           const std::vector<std::string>& arguments) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<std::string> args{executable};
    args.insert(args.end(), arguments.begin(), arguments.end());
    auto argv = pointers(args);
    auto envp = pointers(environment);
    EXPECT_EQ(::posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    output_ = fds[0];
}

VelkoProcess::~VelkoProcess() {
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
}

std::vector<std::string> VelkoProcess::inheritedEnvironment(
    const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) result.emplace_back(*entry);
    for (const auto& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(result, [&](const std::string& e) { return e.starts_with(name + "="); });
        if (change.find('=') != std::string::npos) result.push_back(change);
    }
    return result;
}

bool VelkoProcess::readSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{output_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
    return true;
}

bool VelkoProcess::waitForLine(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + realTimeLimit(limit);
    do {
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            lines_.push_back(line);
            if (line.find(text) != std::string::npos) return true;
        }
    } while (readSome(deadline));
    return false;
}

std::string VelkoProcess::readAll(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + realTimeLimit(limit);
    while (readSome(deadline)) {
    }
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all + pending_;
}

std::optional<int> VelkoProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + realTimeLimit(limit);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        // Keep reading: a process whose output pipe is full cannot end.
        if (!readSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(10))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    exited_ = true;
    if (!WIFEXITED(status)) ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
    return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
}

void VelkoProcess::signal(int number) {
    ::kill(pid_, number);
}

}  // namespace velko::test
