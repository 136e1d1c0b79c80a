#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velko {

// Standard Base64 (RFC 4648, with padding, no line breaks).
std::string base64Encoded(std::string_view bytes);
// The bytes of standard, padded Base64; nothing for any other text.
std::optional<std::string> base64Decoded(std::string_view text);

}  // namespace velko
