/*
 * Parses WebSocket URLs into a lower-cased scheme and host, and classifies the host as loopback or
 * not. parse keeps only the text between "://" and the first '/', '?' or '#', then hostOf strips
 * any user info, port and IPv6 brackets. isLoopback works on the host that parse produced.
 */
#include "link/LinkAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace velko {
namespace {

std::string lowered(std::string_view text) {
    std::string lower(text);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The host of an authority "[user@]host[:port]", IPv6 literals in brackets.
std::string hostOf(std::string_view authority) {
    // rfind takes the last '@', so "a@b@host:1" leaves "host:1".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        // Example: "[::1]:8080" gives "::1". An unclosed bracket gives an empty host, which parse
        // then rejects.
        return close == std::string_view::npos ? "" : std::string(authority.substr(1, close - 1));
    }
    // Without brackets everything before the first ':' is the host: "Example.com:443" gives
    // "Example.com". A missing port leaves the whole text.
    return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

std::optional<LinkAddress> LinkAddress::parse(std::string_view url) {
    const auto separator = url.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    const std::string scheme = lowered(url.substr(0, separator));
    if (scheme != "ws" && scheme != "wss") return std::nullopt;
    const std::string_view rest = url.substr(separator + 3);
    const std::string host = lowered(hostOf(rest.substr(0, rest.find_first_of("/?#"))));
    if (host.empty() || host.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
    return LinkAddress{scheme, host};
}

// Only literal addresses count: "127.example.com" is a name anyone may own.
bool LinkAddress::isLoopback() const {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // The IPv6 check is reached only for hosts that are not IPv4 literals, and it matches ::1
    // alone.
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return host == "localhost";
}

}  // namespace velko
