/*
 * Serialises every console and system-log write behind one mutex and routes each through a
 * replaceable sink, falling back to the ConsoleWriter queue or syslog when the sink is empty.
 * Log::line only formats and then goes through print(), and drain() waits on the writer without
 * taking the lock.
 */
#include "platform/Log.h"

#include <syslog.h>

#include <mutex>

#include "platform/ConsoleWriter.h"

namespace velko {
namespace {

// Both Log and SystemLog share this one mutex, so a sink must not write to either log: the mutex
// is not recursive and is held while the sink runs.
std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

Log::Sink& consoleSink() {
    static Log::Sink sink;
    return sink;
}

SystemLog::Sink& systemSink() {
    static SystemLog::Sink sink;
    return sink;
}

int syslogPriority(SystemLog::Priority priority) {
    switch (priority) {
        case SystemLog::Priority::info: return LOG_INFO;
        case SystemLog::Priority::error: return LOG_ERR;
        case SystemLog::Priority::fault: return LOG_CRIT;
    }
    // Reached only for a value outside the three enumerators.
    return LOG_NOTICE;
}

}  // namespace

void Log::print(std::string_view text) {
    std::lock_guard lock(logMutex());
    if (auto& sink = consoleSink()) {
        sink(text);
        return;
    }
    ConsoleWriter::standardOutput().write(text);
}

bool Log::drain(std::chrono::milliseconds limit) {
    return ConsoleWriter::standardOutput().drain(limit);
}

void Log::line(std::string_view emoji, std::string_view tag, std::string_view text) {
    std::string out;
    // The 4 extra bytes are the " [" and "] " around the tag, so one allocation suffices.
    out.reserve(emoji.size() + tag.size() + text.size() + 4);
    out.append(emoji).append(" [").append(tag).append("] ").append(text);
    print(out);
}

Log::Sink Log::setSink(Sink sink) {
    std::lock_guard lock(logMutex());
    // The swap leaves the caller's sink installed and the old one in `sink`, which is returned as
    // the previous sink.
    std::swap(consoleSink(), sink);
    return sink;
}

void SystemLog::write(Priority priority, std::string_view message) {
    std::lock_guard lock(logMutex());
    if (auto& sink = systemSink()) {
        sink(priority, message);
        return;
    }
    // openlog runs once, on the first write that finds no sink.
    static const bool opened = [] {
        openlog("velko", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    // "%.*s" with an explicit length, because a string_view need not be null-terminated and may
    // hold '%' characters that must not be taken as a format.
    syslog(syslogPriority(priority), "%.*s", static_cast<int>(message.size()), message.data());
}

SystemLog::Sink SystemLog::setSink(Sink sink) {
    std::lock_guard lock(logMutex());
    std::swap(systemSink(), sink);
    return sink;
}

}  // namespace velko
