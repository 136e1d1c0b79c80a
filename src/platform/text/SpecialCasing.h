#pragma once

#include <string_view>

namespace velko {

// The unconditional one-to-many upper-case mappings of the Unicode character database, which
// utf8proc's simple per-scalar mapping lacks ("ß" -> "SS", "ﬁ" -> "FI", Greek iota subscripts).
struct SpecialCasing {
    // The full upper-case form of `scalar`, or an empty view when the simple mapping applies.
    static std::u32string_view uppercase(char32_t scalar);
};

}  // namespace velko
