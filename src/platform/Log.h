#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace velko {

// Console logging: one line per event, "<emoji> [<TAG>] <text>", or a class name and a colon.
// Every line goes through one sink, which tests replace to assert on the system's own lines. The
// standard sink never blocks the caller: one thread writes standard output from a bounded queue
// (ConsoleWriter), so a reader that falls behind loses lines, counted, instead of holding up the
// main loop.
class Log {
public:
    using Sink = std::function<void(std::string_view line)>;

    // Writes one line exactly as given.
    static void print(std::string_view line);
    // Writes "<emoji> [<tag>] <text>".
    static void line(std::string_view emoji, std::string_view tag, std::string_view text);

    // Replaces the sink (an empty one restores standard output); answers the previous sink.
    static Sink setSink(Sink sink);

    // Waits until the lines queued for standard output are written, at most `limit`; answers
    // whether they all were. For the end of the process.
    static bool drain(std::chrono::milliseconds limit);
};

// The system log (syslog, identity "velko", facility user). Only the error manager writes here.
class SystemLog {
public:
    enum class Priority { info, error, fault };
    using Sink = std::function<void(Priority, std::string_view message)>;

    static void write(Priority priority, std::string_view message);
    static Sink setSink(Sink sink);
};

}  // namespace velko
