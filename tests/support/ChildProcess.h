#pragma once

#include <sys/types.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

namespace velko::test {

// Where a started program's standard streams go: a descriptor of ours, or -1 for the test's own.
struct ChildStreams {
    int input = -1;
    int output = -1;
    int errors = -1;
};

// Starts `arguments` (a program without a slash is looked up on PATH) with exactly `environment`
// ("NAME=value"), holding none of our descriptors but its three streams. Returns its PID, or -1
// when it cannot be started. It gets `deathSignal` when this process ends, however it ends (a
// crash, an abort, SIGKILL): a server left behind would hold the test's output open, and whoever
// waits for that to close (ctest, gtest's death tests) would wait for ever. Only SIGKILL ends a
// child that the test has stopped (SIGSTOP).
pid_t startChild(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, ChildStreams streams = {},
                 int deathSignal = SIGTERM);

// Starts `arguments` as startChild does, reading nothing and writing to `log` (appended to): a
// server's output must not be the test's, which ctest waits on until every holder has closed it,
// so a server slow to die with a crashed test would hold up the whole run.
pid_t startLoggedChild(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment,
                       const std::filesystem::path& log);

// This process's environment, with `changes` ("NAME=value" sets, "NAME" removes).
std::vector<std::string> changedEnvironment(const std::vector<std::string>& changes);

// A program run by the test, stopped by its PID (TERM, then waited for) when the test lets go
// of it, and with this process when it dies. It inherits the test's environment, PULSE_SERVER and
// the other service addresses included, but for the variables given other values ("NAME=value").
// Given a `log`, it is started as startLoggedChild does.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> arguments,
                          const std::vector<std::string>& environment = {},
                          const std::filesystem::path& log = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Whether it has ended by itself (a player at the end of its file).
    bool hasExited();
    // Sends `signal` and waits for the process to end.
    void stop(int signal);

private:
    pid_t pid_ = 0;
};

}  // namespace velko::test
