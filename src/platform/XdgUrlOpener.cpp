/*
 * Starts the opener program detached, with the address as a single argument, and logs any start
 * failure.
 */
#include "platform/XdgUrlOpener.h"

#include "platform/Log.h"
#include "platform/ProcessRunner.h"

namespace velko {

XdgUrlOpener::XdgUrlOpener(std::string program) : program_(std::move(program)) {}

bool XdgUrlOpener::open(const std::string& url) {
    std::string error;
    if (spawnDetached({program_, url}, &error)) return true;
    Log::line("❌", "BROWSER", "Could not start " + program_ + ": " + error);
    return false;
}

// `failed` runs once at most: immediately if the program cannot start, or from the exit callback
// if the program exits with a nonzero status. The callback captures a copy of the program name and
// of `failed`.
void XdgUrlOpener::openWatched(const std::string& url, std::function<void()> failed) {
    std::string error;
    const auto ended = [program = program_, failed](int status) {
        if (status == 0) return;
        Log::line(
            "❌", "BROWSER",
            program + " could not open the address (exit status " + std::to_string(status) + ")");
        failed();
    };
    if (spawnDetached({program_, url}, &error, ended)) return;
    Log::line("❌", "BROWSER", "Could not start " + program_ + ": " + error);
    failed();
}

}  // namespace velko
