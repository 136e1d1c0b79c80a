#pragma once

#include <string_view>

#include "platform/Log.h"

namespace velko {

// Keeps the console quiet while a benchmark runs; the lines are still built, as in the app.
class QuietLog {
public:
    QuietLog() : previous_(Log::setSink([](std::string_view) {})) {}
    ~QuietLog() { Log::setSink(previous_); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    Log::Sink previous_;
};

}  // namespace velko
