#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velko {

// The virtual key codes of the ANSI keyboard that hot keys are described in.
namespace ansi_keys {
inline constexpr std::int64_t returnKey = 36;
inline constexpr std::int64_t slash = 44;
inline constexpr std::int64_t deleteKey = 51;  // the key left of the backspace glyph ⌫
inline constexpr std::int64_t escape = 53;
}  // namespace ansi_keys

// The key code of an upper-case letter A to Z or a digit; nothing for any other character.
std::optional<std::int64_t> ansiKeyCode(char character);
// The key's name among X keysyms ("a", "7", "Return", "slash", "BackSpace"); empty when the
// code names none of the keys hot keys use.
std::string ansiKeyName(std::int64_t code);

}  // namespace velko
