#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velko {

// The parts of a WebSocket address that the link decides by.
struct LinkAddress {
    std::string scheme;  // "ws" or "wss", lower case
    std::string host;    // lower case, without brackets

    // A ws:// or wss:// address with a host; nothing for anything else.
    static std::optional<LinkAddress> parse(std::string_view url);
    // localhost, 127.0.0.0/8 or ::1.
    bool isLoopback() const;
};

}  // namespace velko
