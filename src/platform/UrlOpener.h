#pragma once

#include <functional>
#include <string>

namespace velko {

// Opens an address in the user's default browser (or whatever handles its scheme). Returns at
// once: nothing waits for the browser.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Answers whether the request could be handed to the desktop.
    virtual bool open(const std::string& url) = 0;

    // Opens `url` like open(), and calls `failed` (on any thread) when nothing opened it: the
    // request could not be handed over, or the desktop's opener gave up afterwards (no browser).
    virtual void openWatched(const std::string& url, std::function<void()> failed) {
        if (!open(url)) failed();
    }
};

}  // namespace velko
