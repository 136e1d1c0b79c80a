#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/TemporaryFolder.h"

namespace velko::test {

// A velko process, run as a user's session or a browser would run it, with an environment of
// the test's own. The test reads its output (standard output and errors, as lines). Its cache
// ($XDG_CACHE_HOME) is an empty folder of its own, whatever `environment` says: what the caller's
// cache remembers (the speech model's check, say) would change what the process does.
class VelkoProcess {
public:
    VelkoProcess(const std::string& executable, const std::vector<std::string>& environment,
                 const std::vector<std::string>& arguments);
    // Kills the process when it is still running.
    ~VelkoProcess();
    VelkoProcess(const VelkoProcess&) = delete;
    VelkoProcess& operator=(const VelkoProcess&) = delete;

    // The process's own environment, with `changes` ("NAME=value" sets, "NAME" removes).
    static std::vector<std::string> inheritedEnvironment(const std::vector<std::string>& changes);

    // Limits are real time, stretched in sanitizer builds (support/RealTimeLimit.h).
    // Reads output until a line contains `text`, for up to `limit`.
    bool waitForLine(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The exit status, once the process has ended within `limit`; nothing when it did not, or
    // when a signal ended it.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Without waiting: how it ended ("exited with status 3", "was killed by SIGSEGV"), once it
    // has; nothing while it runs.
    std::optional<std::string> ended();
    // Everything it wrote until it closed its output.
    std::string readAll(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether its output was closed by the last read: by it and by everything it started that
    // inherited it.
    bool outputClosed() const { return outputClosed_; }

    // Sends `number` while it runs: once it has ended, its PID may be another program's.
    void signal(int number);
    // Ends it as a session's end does: SIGTERM, then SIGKILL when it is still running after
    // `limit`. The signal that ends it is the one asked for, no failure: a benchmark stopping a
    // program that hung says why in its own words. How it ended, as ended() says it.
    std::string stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
    pid_t pid() const { return pid_; }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    bool readSome(std::chrono::steady_clock::time_point deadline);
    // Whether it ended within `limit`, reading its output meanwhile.
    bool awaitEnd(std::chrono::milliseconds limit);
    // Whether it has ended; reaps it then, keeping its wait status.
    bool reaped();

    TemporaryFolder cache_;
    pid_t pid_ = -1;
    int output_ = -1;
    bool exited_ = false;
    int status_ = 0;
    bool outputClosed_ = false;
    std::string pending_;
    std::vector<std::string> lines_;
};

}  // namespace velko::test
