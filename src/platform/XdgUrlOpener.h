#pragma once

#include <string>

#include "platform/UrlOpener.h"

namespace velko {

// Opens addresses with `xdg-open`, found on PATH and started without a shell, so the address
// reaches it as one argument whatever characters it holds.
class XdgUrlOpener final : public UrlOpener {
public:
    explicit XdgUrlOpener(std::string program = "xdg-open");

    bool open(const std::string& url) override;

private:
    std::string program_;
};

}  // namespace velko
