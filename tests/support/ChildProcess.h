#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velko::test {

// A program run by the test, stopped by its PID (TERM, then waited for) when the test lets go
// of it. It inherits the test's environment, PULSE_SERVER and the other service addresses
// included, but for the variables given other values ("NAME=value").
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> arguments,
                          const std::vector<std::string>& environment = {});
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
