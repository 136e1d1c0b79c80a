#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/net/Http.h"

namespace velko {

// What a server's error answer says, fit for an exception, the log or a tip. A server may echo
// the request's headers, a secret among them, so no value sent in a header (nor the credential
// after its scheme, "Bearer …") is kept; a body that is not UTF-8 reads as "Unknown error"; a
// long text is cut. Every client that sends a secret passes what it shows of an answer through
// here.
std::string httpErrorText(std::string_view body, const HttpHeaders& sent);

// `text` with every value sent in a header (and the credential after its scheme) replaced by
// "[redacted]"; nothing else changed.
std::string withoutSentValues(std::string text, const HttpHeaders& sent);

// The longest error text kept, in characters.
inline constexpr std::size_t maxHttpErrorCharacters = 500;

}  // namespace velko
