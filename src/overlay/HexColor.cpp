#include "overlay/HexColor.h"

#include <utf8proc.h>

#include <string>
#include <vector>

#include "platform/text/Text.h"

namespace velko {

namespace {

// Hexadecimal digits after an optional 0x, up to the first other character, as a standard
// scanner reads them; 0 when the text does not start with a number.
uint64_t scanHex(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
}

bool isAlphanumeric(const std::string& character) {
    utf8proc_int32_t scalar = 0;
    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(character.data()),
                     static_cast<utf8proc_ssize_t>(character.size()), &scalar);
    switch (utf8proc_category(scalar)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO: return true;
        default: return false;
    }
}

// Every character that is not a letter or a digit goes from both ends; those inside stay.
std::string trimmedToAlphanumerics(std::string_view text) {
    const std::vector<std::string> characters = Text::characters(text);
    size_t first = 0;
    size_t last = characters.size();
    while (first < last && !isAlphanumeric(characters[first])) ++first;
    while (last > first && !isAlphanumeric(characters[last - 1])) --last;
    std::string trimmed;
    for (size_t i = first; i < last; ++i) trimmed += characters[i];
    return trimmed;
}

int channel(uint64_t value) {
    return static_cast<int>(value & 255);
}

}  // namespace

HexColor HexColor::parse(std::string_view text) {
    // Only letters and digits count: "#" and spaces at the ends go.
    const std::string trimmed = trimmedToAlphanumerics(text);
    const uint64_t n = scanHex(trimmed);
    switch (Text::characterCount(trimmed)) {
        case 3:
            return {static_cast<int>((n >> 8) * 17), static_cast<int>(((n >> 4) & 15) * 17),
                    static_cast<int>((n & 15) * 17), 255};
        case 6: return {channel(n >> 16), channel(n >> 8), channel(n), 255};
        case 8: return {channel(n >> 16), channel(n >> 8), channel(n), channel(n >> 24)};
        default: return {1, 1, 0, 1};
    }
}

}  // namespace velko
