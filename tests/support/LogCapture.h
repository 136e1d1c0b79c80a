#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/Log.h"

namespace velko::test {

// Collects every console line (and system-log line) written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    std::vector<std::pair<SystemLog::Priority, std::string>> systemLines() const;
    // Whether some line contains `fragment`.
    bool contains(const std::string& fragment) const;
    // How many lines contain `fragment`.
    size_t count(const std::string& fragment) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::pair<SystemLog::Priority, std::string>> systemLines_;
    Log::Sink previous_;
    SystemLog::Sink previousSystem_;
};

}  // namespace velko::test
