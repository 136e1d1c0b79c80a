/*
 * Maps upper-case letters and digits to ANSI virtual key codes and back by a linear search of one
 * 36-entry table. The reverse lookup also knows four named keys and gives X keysym names.
 */
#include "platform/hotkeys/AnsiKeys.h"

#include <array>
#include <cctype>
#include <utility>

namespace velko {

namespace {

// Letters and digits with their codes, as the ANSI layout places them.
constexpr std::array<std::pair<char, std::int64_t>, 36> kAnsiCharacters{{
    {'A', 0},  {'B', 11}, {'C', 8},  {'D', 2},  {'E', 14}, {'F', 3},  {'G', 5},  {'H', 4},
    {'I', 34}, {'J', 38}, {'K', 40}, {'L', 37}, {'M', 46}, {'N', 45}, {'O', 31}, {'P', 35},
    {'Q', 12}, {'R', 15}, {'S', 1},  {'T', 17}, {'U', 32}, {'V', 9},  {'W', 13}, {'X', 7},
    {'Y', 16}, {'Z', 6},  {'1', 18}, {'2', 19}, {'3', 20}, {'4', 21}, {'5', 23}, {'6', 22},
    {'7', 26}, {'8', 28}, {'9', 25}, {'0', 29},
}};

}  // namespace

std::optional<std::int64_t> ansiKeyCode(char character) {
    for (const auto& [key, code] : kAnsiCharacters) {
        // Lower-case letters match nothing, as the table holds only 'A' to 'Z'.
        if (key == character) return code;
    }
    return std::nullopt;
}

std::string ansiKeyName(std::int64_t code) {
    if (code == ansi_keys::returnKey) return "Return";
    if (code == ansi_keys::slash) return "slash";
    if (code == ansi_keys::deleteKey) return "BackSpace";
    if (code == ansi_keys::escape) return "Escape";
    for (const auto& [key, keyCode] : kAnsiCharacters) {
        if (keyCode == code) {
            // Keysyms name letters in lower case, so code 0 ('A') gives "a"; digits pass through
            // tolower unchanged.
            return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key))));
        }
    }
    return "";
}

}  // namespace velko
