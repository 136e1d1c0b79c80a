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

}  // namespace velko
