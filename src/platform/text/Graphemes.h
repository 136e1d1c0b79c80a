#pragma once

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

namespace velko {

// Extended grapheme cluster boundaries, the unit of every user-perceived length.
struct Graphemes {
    // Byte offsets where each of the first `limit` characters of `text` ends.
    static std::vector<std::size_t> ends(
        std::string_view text, std::size_t limit = std::numeric_limits<std::size_t>::max());
};

}  // namespace velko
