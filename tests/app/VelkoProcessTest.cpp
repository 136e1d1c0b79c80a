#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

extern char** environ;

namespace velko {
namespace {

// Runs the real executable, as a user's session would, and stops it with a signal.
class VelkoProcess {
public:
    VelkoProcess() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        char path[] = VELKO_EXECUTABLE;
        char* argv[] = {path, nullptr};
        EXPECT_EQ(posix_spawn(&pid_, path, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        output_ = ::fdopen(fds[0], "r");
    }
    ~VelkoProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_) ::fclose(output_);
    }

    // Reads output lines until one contains `text` (or the output ends).
    bool waitForLine(const std::string& text) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, output_)) {
            if (std::string(buffer).find(text) != std::string::npos) return true;
        }
        return false;
    }

    int stopWith(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    bool reaped_ = false;
};

TEST(VelkoProcess, StartsAndExitsCleanlyOnSigtermAndSigint) {
    for (int signal : {SIGTERM, SIGINT}) {
        VelkoProcess velko;
        ASSERT_TRUE(velko.waitForLine("Velko started"));
        const int status = velko.stopWith(signal);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(velko.waitForLine("Velko stopped"));
    }
}

} // namespace
} // namespace velko
