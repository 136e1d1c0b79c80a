/*
 * While a LogCapture lives, it replaces the console and system-log sinks with lambdas that append
 * into vectors under one mutex. It restores the sinks it displaced when destroyed. The sinks can
 * run on any logging thread, so every reader copies or counts under the same lock.
 */
#include "support/LogCapture.h"

#include <algorithm>

namespace velko::test {

LogCapture::LogCapture() {
    // The lambdas capture `this`, so the destructor must put the previous sinks back before the
    // object goes away.
    previous_ = Log::setSink([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
    previousSystem_ =
        SystemLog::setSink([this](SystemLog::Priority priority, std::string_view line) {
            std::lock_guard lock(mutex_);
            systemLines_.emplace_back(priority, std::string(line));
        });
}

LogCapture::~LogCapture() {
    Log::setSink(std::move(previous_));
    SystemLog::setSink(std::move(previousSystem_));
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::pair<SystemLog::Priority, std::string>> LogCapture::systemLines() const {
    std::lock_guard lock(mutex_);
    return systemLines_;
}

bool LogCapture::contains(const std::string& fragment) const {
    return count(fragment) > 0;
}

// Counts console lines containing `fragment` anywhere; system-log lines are not searched.
size_t LogCapture::count(const std::string& fragment) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) {
        return line.find(fragment) != std::string::npos;
    }));
}

// Empties both lists; the sinks stay installed.
void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    systemLines_.clear();
}

}  // namespace velko::test
