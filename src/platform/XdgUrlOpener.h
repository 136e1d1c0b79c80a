#pragma once

#include <string>

#include "platform/UrlOpener.h"

namespace velko {

// Opens addresses with `xdg-open`, found on PATH and started without a shell, so the address
// reaches it as one argument whatever characters it holds. Nothing waits for it.
class XdgUrlOpener final : public UrlOpener {
public:
    explicit XdgUrlOpener(std::string program = "xdg-open");

    bool open(const std::string& url) override;
    // xdg-open ending with a failure (no program for the address) counts as not opened.
    void openWatched(const std::string& url, std::function<void()> failed) override;

private:
    std::string program_;
};

}  // namespace velko
