#pragma once

#include <string>

namespace velko {

// Opens an address in the user's default browser (or whatever handles its scheme). Returns at
// once: nothing waits for the browser.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Answers whether the request could be handed to the desktop.
    virtual bool open(const std::string& url) = 0;
};

}  // namespace velko
