#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace velko {

// The case of a string-backed enumeration whose `rawValue` is `raw`; nothing for any other text.
template <class Enum, std::size_t N>
std::optional<Enum> caseWithRawValue(const std::array<Enum, N>& cases, std::string_view raw) {
    for (const Enum value : cases) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

}  // namespace velko
