#include "accounts/UrlComponents.h"

#include <cctype>

#include "platform/text/Text.h"

namespace velko {
namespace {

bool isHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// RFC 3986: unreserved, reserved and '%'. Spaces, quotes, braces, non-ASCII bytes and control
// characters make the whole text something other than a URL.
bool isUrlCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) return true;
    return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool hasValidCharacters(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isUrlCharacter(text[i])) return false;
        if (text[i] != '%') continue;
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
            return false;
        }
        i += 2;
    }
    return true;
}

bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// The host of an authority "user@host:port" (an IPv6 literal keeps its brackets).
std::string hostOf(std::string_view authority) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        return std::string(
            authority.substr(0, close == std::string_view::npos ? close : close + 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// Decodes a query name or value that parse() has already checked, as a form's are: '+' is a
// space and "%2B" a plus. Nothing for a result that is not UTF-8 or holds a control character (a
// line break in a token would end up in a request header).
std::optional<std::string> formDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i] == '+' ? ' ' : text[i]);
        }
    }
    for (char c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return std::nullopt;
    }
    if (!Text::isValidUtf8(out)) return std::nullopt;
    return out;
}

}  // namespace

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) {
    if (!hasValidCharacters(text)) return std::nullopt;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || !isValidScheme(text.substr(0, colon))) {
        return std::nullopt;
    }
    UrlComponents url;
    url.scheme_ = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    rest = rest.substr(0, rest.find('#'));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?");
        url.host_ = hostOf(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
    }
    return url;
}

std::optional<std::vector<QueryItem>> UrlComponents::queryItems() const {
    std::vector<QueryItem> items;
    if (!query_ || query_->empty()) return items;
    std::string_view rest = *query_;
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const auto equals = piece.find('=');
        auto name = formDecoded(piece.substr(0, equals));
        if (!name) return std::nullopt;
        QueryItem item{std::move(*name), std::nullopt};
        if (equals != std::string_view::npos) {
            auto value = formDecoded(piece.substr(equals + 1));
            if (!value) return std::nullopt;
            item.value = std::move(*value);
        }
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) return items;
        rest.remove_prefix(amp + 1);
    }
}

bool UrlComponents::isWebAddress() const {
    return (scheme_ == "http" || scheme_ == "https") && !host_.empty();
}

}  // namespace velko
