/*
 * Catches every exception of a job and logs it under the given name.
 */
#include "platform/CaughtTask.h"

#include <exception>
#include <string>

#include "platform/Log.h"

namespace velko {

void runCaught(const std::function<void()>& job, std::string_view what) {
    const std::string unhandled = "Unhandled error in " + std::string(what);
    try {
        job();
    } catch (const std::exception& error) {
        Log::line("❌", "TASK", unhandled + ": " + error.what());
    } catch (...) {
        // Anything not derived from std::exception is logged without detail.
        Log::line("❌", "TASK", unhandled);
    }
}

}  // namespace velko
