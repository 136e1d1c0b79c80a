#include <algorithm>
#include <array>

#include <utf8proc.h>

#include "platform/text/Graphemes.h"
#include "platform/text/SpecialCasing.h"
#include "platform/text/Text.h"
#include "platform/text/Utf8.h"

namespace velko {

namespace {

constexpr char32_t capitalDottedI = 0x0130;
constexpr char32_t capitalSigma = 0x03A3;

utf8proc_category_t categoryOf(char32_t c) {
    return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

char32_t simpleLower(char32_t c) {
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

char32_t simpleUpper(char32_t c) {
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

bool isCased(char32_t c) {
    const auto category = categoryOf(c);
    return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
           category == UTF8PROC_CATEGORY_LT || simpleLower(c) != c || simpleUpper(c) != c;
}

bool isCaseIgnorable(char32_t c) {
    // Word-break MidLetter, MidNumLet and Single_Quote scalars, sorted.
    static constexpr std::array<char32_t, 17> inWordPunctuation = {
        0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F, 0x05F4, 0x2018, 0x2019,
        0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};
    switch (categoryOf(c)) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK: return true;
        default: return std::binary_search(inWordPunctuation.begin(), inWordPunctuation.end(), c);
    }
}

// A capital sigma ends a word ("ΟΔΟΣ" -> "οδος" with a final "ς") when a cased letter comes
// before it and none after it, skipping case-ignorable marks and apostrophes both ways.
bool isFinalSigma(const std::vector<char32_t>& scalars, std::size_t index) {
    std::size_t before = index;
    while (before > 0 && isCaseIgnorable(scalars[before - 1])) {
        --before;
    }
    if (before == 0 || !isCased(scalars[before - 1])) {
        return false;
    }
    std::size_t after = index + 1;
    while (after < scalars.size() && isCaseIgnorable(scalars[after])) {
        ++after;
    }
    return after == scalars.size() || !isCased(scalars[after]);
}

}  // namespace

std::string Text::lowercased(std::string_view text) {
    // Plain ASCII (as the recogniser writes every word) has no letter but A to Z to change.
    if (Utf8::isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    const std::vector<char32_t> scalars = Utf8::decodeAll(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (c == capitalDottedI) {
            Utf8::append(out, U'i');
            Utf8::append(out, 0x0307);
        } else if (c == capitalSigma) {
            Utf8::append(out, isFinalSigma(scalars, i) ? 0x03C2 : 0x03C3);
        } else {
            Utf8::append(out, simpleLower(c));
        }
    }
    return out;
}

std::string Text::uppercased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : Utf8::decodeAll(text)) {
        const std::u32string_view special = SpecialCasing::uppercase(c);
        if (special.empty()) {
            Utf8::append(out, simpleUpper(c));
        }
        for (const char32_t u : special) {
            Utf8::append(out, u);
        }
    }
    return out;
}

std::string Text::uppercasedFirst(std::string_view text) {
    const std::vector<std::size_t> first = Graphemes::ends(text, 1);
    if (first.empty()) {
        return {};
    }
    return uppercased(text.substr(0, first.front())) + std::string(text.substr(first.front()));
}

bool Text::startsWithUppercase(std::string_view text) {
    return !text.empty() &&
           utf8proc_isupper(static_cast<utf8proc_int32_t>(Utf8::decode(text, 0).value)) != 0;
}

}  // namespace velko
