#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velko {

// Console logging: one line per event, "<emoji> [<TAG>] <text>", or a class name and a colon.
// Every line goes through one sink, which tests replace to assert on the system's own lines.
class Log {
public:
    using Sink = std::function<void(std::string_view line)>;

    // Writes one line exactly as given.
    static void print(std::string_view line);
    // Writes "<emoji> [<tag>] <text>".
    static void line(std::string_view emoji, std::string_view tag, std::string_view text);

    // Replaces the sink (an empty one restores standard output); answers the previous sink.
    static Sink setSink(Sink sink);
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
