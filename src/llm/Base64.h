#pragma once

#include <string>
#include <string_view>

namespace velko {

// Standard Base64 (RFC 4648, with padding, no line breaks).
std::string base64Encoded(std::string_view bytes);

}  // namespace velko
