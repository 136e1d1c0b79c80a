#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/Text.h"

namespace velko {

// The first `characters` characters of `text` and "...", also when the text is shorter: the
// form every log line of the client previews a text in.
inline std::string preview(std::string_view text, std::size_t characters) {
    return Text::prefix(text, characters) + "...";
}

inline std::string boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace velko
