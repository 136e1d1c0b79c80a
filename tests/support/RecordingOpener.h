#pragma once

#include <string>
#include <vector>

#include "platform/UrlOpener.h"

namespace velko::test {

// Remembers the addresses it was asked to open, in place of the desktop's browser.
class RecordingOpener : public UrlOpener {
public:
    bool open(const std::string& url) override {
        opened.push_back(url);
        return opens;
    }
    std::vector<std::string> opened;
    // False plays a desktop where nothing can open an address (no browser).
    bool opens = true;
};

}  // namespace velko::test
