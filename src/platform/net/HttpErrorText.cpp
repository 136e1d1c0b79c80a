/*
 * Turns a server's error body into text fit to show. A body that fails the UTF-8 check becomes
 * "Unknown error". Otherwise every header value the request sent, and its last space-separated
 * word, is replaced by "[redacted]", and text over the character limit is cut.
 */
#include "platform/net/HttpErrorText.h"

#include "platform/text/Text.h"

namespace velko {
namespace {

// Shorter header values are no secrets, and scrubbing them would garble the text.
constexpr std::size_t kShortestScrubbedValue = 8;

std::string withoutValue(std::string text, std::string_view value) {
    if (value.size() < kShortestScrubbedValue) return text;
    return Text::replacingAll(text, value, "[redacted]");
}

}  // namespace

std::string withoutSentValues(std::string text, const HttpHeaders& sent) {
    for (const auto& header : sent) {
        const std::string_view value = header.second;
        text = withoutValue(std::move(text), value);
        // For "Bearer abc123xyz", the last space is found, so the credential "abc123xyz" is
        // scrubbed on its own. With no space, npos + 1 wraps to zero and the whole value is tried
        // again.
        text = withoutValue(std::move(text), value.substr(value.find_last_of(' ') + 1));
    }
    return text;
}

std::string httpErrorText(std::string_view body, const HttpHeaders& sent) {
    if (!Text::isValidUtf8(body)) return "Unknown error";
    std::string text = withoutSentValues(std::string(body), sent);
    // The byte count given after a cut is of the body as received, before redaction.
    if (Text::characterCount(text) <= maxHttpErrorCharacters) return text;
    return Text::prefix(text, maxHttpErrorCharacters) + "… (" + std::to_string(body.size()) +
           " bytes in all)";
}

}  // namespace velko
