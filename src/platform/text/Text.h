#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// Classes of Unicode scalars for trimming and splitting; combine them with `|`.
enum class CharacterSet : unsigned {
    whitespaces = 1u << 0,        // general category Zs, and tab
    newlines = 1u << 1,           // U+000A-U+000D, U+0085, U+2028, U+2029
    punctuation = 1u << 2,        // general categories Pc, Pd, Ps, Pe, Pi, Pf, Po
    controlCharacters = 1u << 3,  // general categories Cc and Cf
    whitespacesAndNewlines = whitespaces | newlines,
};

constexpr CharacterSet operator|(CharacterSet a, CharacterSet b) {
    return static_cast<CharacterSet>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// UTF-8 text helpers. Lengths and cuts count user-perceived characters (extended grapheme
// clusters), never bytes. Input need not be valid UTF-8: an ill-formed sequence reads as U+FFFD;
// case mapping and normalisation write U+FFFD in its place, cutting and splitting keep its bytes.
struct Text {
    // Full Unicode case mappings ("İ" lower-cases to "i̇", final sigma to "ς", "ß" upper-cases
    // to "SS").
    static std::string lowercased(std::string_view text);
    static std::string uppercased(std::string_view text);
    // The first character upper-cased, the rest unchanged.
    static std::string uppercasedFirst(std::string_view text);
    static bool startsWithUppercase(std::string_view text);

    static std::string trimmed(std::string_view text,
                               CharacterSet set = CharacterSet::whitespacesAndNewlines);
    // `text` without the scalars of `set`.
    static std::string removing(std::string_view text, CharacterSet set);
    // Whether every scalar of `text` is in `set` (true for empty text).
    static bool consistsOf(std::string_view text, CharacterSet set);

    // Splits at every single member of `set`: consecutive separators, or one at either end,
    // give empty pieces, and empty text gives one empty piece.
    static std::vector<std::string> split(std::string_view text,
                                          CharacterSet set = CharacterSet::whitespacesAndNewlines);
    // The non-empty pieces of `split`.
    static std::vector<std::string> words(std::string_view text,
                                          CharacterSet set = CharacterSet::whitespacesAndNewlines);
    static std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

    static std::string nfc(std::string_view text);
    // Equality up to canonical equivalence: composed "é" equals "e" + U+0301.
    static bool canonicallyEqual(std::string_view a, std::string_view b);

    static std::size_t characterCount(std::string_view text);
    static std::vector<std::string> characters(std::string_view text);
    // The first / last `count` characters (the whole text when it has fewer).
    static std::string prefix(std::string_view text, std::size_t count);
    static std::string suffix(std::string_view text, std::size_t count);

    static bool isValidUtf8(std::string_view bytes);
    // The bytes with every ill-formed sequence replaced by U+FFFD.
    static std::string repairedUtf8(std::string_view bytes);

    // Byte-wise search; an empty needle is always contained.
    static bool contains(std::string_view text, std::string_view needle);
    // Compares the lower-cased text with the lower-cased needle.
    static bool containsIgnoringCase(std::string_view text, std::string_view needle);
    // Replaces every non-overlapping occurrence, left to right; an empty `target` changes nothing.
    static std::string replacingAll(std::string_view text, std::string_view target,
                                    std::string_view replacement);
};

}  // namespace velko
