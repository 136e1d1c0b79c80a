#include "platform/XdgUrlOpener.h"

#include "platform/Log.h"
#include "platform/Spawn.h"

namespace velko {

UrlOpener& UrlOpener::shared() {
    static auto* opener = new XdgUrlOpener();
    return *opener;
}

XdgUrlOpener::XdgUrlOpener(std::string program) : program_(std::move(program)) {}

bool XdgUrlOpener::open(const std::string& url) {
    std::string error;
    if (spawnDetached({program_, url}, &error)) return true;
    Log::line("❌", "BROWSER", "Could not start " + program_ + ": " + error);
    return false;
}

}  // namespace velko
