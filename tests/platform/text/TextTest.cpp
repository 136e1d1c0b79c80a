/*
 * Exercises the Text helpers over UTF-8. They count and slice by user-perceived characters,
 * compare and compose canonically, apply full Unicode case mappings, trim, remove, split and test
 * against character sets, split into words and join, check and repair UTF-8, and search and
 * replace substrings. The emoji, flag and accented-letter constants at the top are
 * multi-code-point characters shared by several tests. One test cross-checks Text's fast ASCII
 * counting against the grapheme segmentation of Graphemes::ends.
 */
#include <gtest/gtest.h>

#include "platform/text/Graphemes.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

// Each of the next four constants is one user-perceived character made of several code points.
const std::string thumbsUpMedium = "\U0001F44D\U0001F3FD";                // 👍🏽
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 👨‍👩‍👧
const std::string usFlag = "\U0001F1FA\U0001F1F8";
const std::string ukFlag = "\U0001F1EC\U0001F1E7";
// Two canonically equivalent spellings of one letter: a single precomposed code point, and a base
// letter plus a combining accent.
const std::string composedE = "\u00E9";
const std::string decomposedE = "e\u0301";

TEST(TextCharacters, CountsUserPerceivedCharacters) {
    // "\r\n" counts as one character. The last text is split into two literals because "\xFFb"
    // would read the b as a hex digit.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"abc", 3},
        {thumbsUpMedium, 1},
        {usFlag, 1},
        {usFlag + ukFlag, 2},
        {usFlag + "\U0001F1EC", 2},  // a lone regional indicator stands alone
        {family, 1},
        {decomposedE + "cole", 5},
        {"\r\n", 1},
        {std::string("a\xFF") + "b", 3},  // an ill-formed byte is one character
    };
    for (const auto& [text, count] : cases) {
        EXPECT_EQ(Text::characterCount(text), count) << text;
    }
}

// Plain ASCII is counted without the grapheme rules: any two ASCII bytes (controls among them)
// followed by a CR, LF, tab, space or letter count as the rules count them.
TEST(TextCharacters, AsciiCountsAsTheGraphemeRulesDo) {
    // The third byte of each text is taken from these five characters.
    const std::string some = "\r\n\t a";
    for (int first = 0; first < 128; ++first) {
        for (int second = 0; second < 128; ++second) {
            for (const char third : some) {
                // 128 × 128 × 5 = 81,920 three-byte texts; ASSERT_EQ stops at the first mismatch
                // so the output stays short.
                const std::string text{static_cast<char>(first), static_cast<char>(second), third};
                // The number of grapheme ends is the number of characters the full rules find.
                ASSERT_EQ(Text::characterCount(text), Graphemes::ends(text).size())
                    << first << " " << second << " " << static_cast<int>(third);
            }
        }
    }
}

TEST(TextCharacters, PrefixAndSuffixNeverCutInsideACharacter) {
    // A count of 1 returns the whole multi-code-point character, never part of it.
    EXPECT_EQ(Text::prefix(thumbsUpMedium + " ok", 1), thumbsUpMedium);
    EXPECT_EQ(Text::prefix(family + "!", 1), family);
    EXPECT_EQ(Text::prefix(usFlag + ukFlag, 1), usFlag);
    EXPECT_EQ(Text::prefix(decomposedE + "x", 1), decomposedE);
    EXPECT_EQ(Text::prefix("abc", 0), "");
    // A count past the end returns the whole text.
    EXPECT_EQ(Text::prefix("abc", 50), "abc");

    EXPECT_EQ(Text::suffix("ok " + thumbsUpMedium, 1), thumbsUpMedium);
    EXPECT_EQ(Text::suffix("x" + decomposedE, 1), decomposedE);
    EXPECT_EQ(Text::suffix("abc", 0), "");
    EXPECT_EQ(Text::suffix("abc", 5), "abc");

    // characters splits the text into one string per user-perceived character.
    EXPECT_EQ(Text::characters("a" + thumbsUpMedium + usFlag),
              (std::vector<std::string>{"a", thumbsUpMedium, usFlag}));
}

TEST(TextNormalisation, ComposedAndDecomposedFormsAreEqual) {
    EXPECT_TRUE(Text::canonicallyEqual(composedE, decomposedE));
    EXPECT_TRUE(Text::canonicallyEqual("caf" + composedE, "caf" + decomposedE));
    // A letter with an accent is not canonically equal to the bare letter.
    EXPECT_FALSE(Text::canonicallyEqual(composedE, "e"));
    // Compatibility forms are not canonical equivalents.
    EXPECT_FALSE(Text::canonicallyEqual("\uFB01", "fi"));

    EXPECT_EQ(Text::nfc(decomposedE), composedE);
    EXPECT_EQ(Text::nfc("\u212B"), "\u00C5");  // the angstrom sign becomes Å
    // nfc replaces an ill-formed byte with U+FFFD rather than failing.
    EXPECT_EQ(Text::nfc("a\xFF"), "a\uFFFD");
}

TEST(TextCase, FullUnicodeMappings) {
    const std::vector<std::pair<std::string, std::string>> lower = {
        {"Hello W\u00D6RLD", "hello w\u00F6rld"},
        {"OK so @AZ[ `az{ 09\t~", "ok so @az[ `az{ 09\t~"},  // plain ASCII: only A to Z change
        {"\u0130stanbul", "i\u0307stanbul"},                 // İ takes a combining dot
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma: ΟΔΟΣ -> οδος
        {"\u039F\u0394\u039F\u03A3.", "\u03BF\u03B4\u03BF\u03C2."},
        {"\u03A3\u0391", "\u03C3\u03B1"},  // a sigma that starts a word is not final
        {"\u03A3", "\u03C3"},
    };
    for (const auto& [text, expected] : lower) {
        EXPECT_EQ(Text::lowercased(text), expected) << text;
    }
    const std::vector<std::pair<std::string, std::string>> upper = {
        {"stra\u00DFe", "STRASSE"},       {"\uFB01x", "FIX"},
        {"\u00E9cole", "\u00C9COLE"},     {"\u1FB3", "\u0391\u0399"},  // alpha with ypogegrammeni
        {thumbsUpMedium, thumbsUpMedium},
    };
    for (const auto& [text, expected] : upper) {
        EXPECT_EQ(Text::uppercased(text), expected) << text;
    }
}

TEST(TextCase, FirstCharacter) {
    EXPECT_EQ(Text::uppercasedFirst("\u00FCber alles"), "\u00DCber alles");
    // Only the base letter of the first character is uppercased; its combining accent stays after
    // it.
    EXPECT_EQ(Text::uppercasedFirst(decomposedE + "cole"), "E\u0301cole");
    EXPECT_EQ(Text::uppercasedFirst("\u00DFa"), "SSa");
    EXPECT_EQ(Text::uppercasedFirst(""), "");

    EXPECT_TRUE(Text::startsWithUppercase("Apple"));
    EXPECT_TRUE(Text::startsWithUppercase("\u00C9cole"));
    EXPECT_FALSE(Text::startsWithUppercase("apple"));
    // A leading digit gives false even though an uppercase letter follows.
    EXPECT_FALSE(Text::startsWithUppercase("1A"));
    EXPECT_FALSE(Text::startsWithUppercase(""));
}

TEST(TextTrim, TrimsUnicodeWhitespaceAndNewlines) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  hi \n", "hi"},
        {"\u00A0\u2003hi there\u3000", "hi there"},  // no-break, em and ideographic spaces
        {"\u2028x\u0085", "x"},
        {"\u200Bx", "\u200Bx"},  // a zero-width space is a format character, not white space
        {" \t\r\n ", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Text::trimmed(text), expected) << text;
    }
    // The whitespaces set excludes newlines, so trimming stops at once on the newlines at both
    // ends and nothing is removed.
    EXPECT_EQ(Text::trimmed("\n x\t \n", CharacterSet::whitespaces), "\n x\t \n");
    EXPECT_EQ(Text::trimmed("\t x  ", CharacterSet::whitespaces), "x");
    // Sets combine with "|", so the inverted question mark and "?!" are trimmed together with the
    // spaces.
    EXPECT_EQ(Text::trimmed(" \u00BFQu\u00E9?! ",
                            CharacterSet::whitespacesAndNewlines | CharacterSet::punctuation),
              "Qu\u00E9");
}

TEST(TextTrim, ConsistsOf) {
    EXPECT_TRUE(Text::consistsOf("!?\u2026\u00BF", CharacterSet::punctuation));
    EXPECT_FALSE(Text::consistsOf("a!", CharacterSet::punctuation));
    // An empty text consists of any set, since there is no character to fail.
    EXPECT_TRUE(Text::consistsOf("", CharacterSet::punctuation));
}

TEST(TextTrim, RemovesControlAndFormatCharacters) {
    // NUL, a bell, a zero-width joiner (Cf) and a right-to-left mark (Cf) go; the letters stay.
    EXPECT_EQ(
        Text::removing(std::string("A\0n\an\u200D\u200Fa", 12), CharacterSet::controlCharacters),
        "Anna");
    EXPECT_EQ(Text::removing("plain", CharacterSet::controlCharacters), "plain");
}

TEST(TextSplit, KeepsEmptyPiecesBetweenSeparators) {
    // Two adjacent separators leave an empty piece between them.
    EXPECT_EQ(Text::split("a  b\nc"), (std::vector<std::string>{"a", "", "b", "c"}));
    EXPECT_EQ(Text::split(" a "), (std::vector<std::string>{"", "a", ""}));
    // "\r\n" is two separators here, so it yields an empty piece.
    EXPECT_EQ(Text::split("a\r\nb"), (std::vector<std::string>{"a", "", "b"}));
    // An empty text splits into one empty piece, not into none.
    EXPECT_EQ(Text::split(""), (std::vector<std::string>{""}));
    // With the whitespaces set, "\n" is not a separator, so "c\nd" stays whole.
    EXPECT_EQ(Text::split("a\tb c\nd", CharacterSet::whitespaces),
              (std::vector<std::string>{"a", "b", "c\nd"}));

    // words drops the empty pieces that split keeps, and a no-break space separates words.
    EXPECT_EQ(Text::words("  a\u00A0b\t\tc "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Text::words("yes, no. ok", CharacterSet::whitespaces | CharacterSet::punctuation),
              (std::vector<std::string>{"yes", "no", "ok"}));
    // A text of separators only gives no words at all.
    EXPECT_EQ(Text::words(" \n "), (std::vector<std::string>{}));

    EXPECT_EQ(Text::joined({"a", "", "b"}, ", "), "a, , b");
    // Joining nothing gives an empty string, with no separator.
    EXPECT_EQ(Text::joined({}, ", "), "");
}

TEST(TextUtf8, DetectsIllFormedSequences) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain", true},
        {composedE + thumbsUpMedium + "\U0010FFFF", true},
        {"\xC3", false},              // truncated two-byte sequence
        {"a\xE2\x82", false},         // truncated at the end
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x80\xAF", false},      // overlong three-byte form
        {"\xED\xA0\x80", false},      // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // a lone continuation byte
        {"\xFF", false},
    };
    for (const auto& [bytes, valid] : cases) {
        // PrintToString makes ill-formed bytes readable in a failure message.
        EXPECT_EQ(Text::isValidUtf8(bytes), valid) << ::testing::PrintToString(bytes);
    }
}

TEST(TextUtf8, RepairReplacesEachMaximalIllFormedSubpart) {
    // The truncated sequence "\xE2\x82" is one maximal ill-formed subpart, so it becomes a single
    // U+FFFD.
    EXPECT_EQ(Text::repairedUtf8("a\xE2\x82z"), "a\uFFFDz");
    // "\xC0" can never start a sequence, so each byte is its own subpart and gets its own U+FFFD.
    EXPECT_EQ(Text::repairedUtf8("\xC0\xAF"), "\uFFFD\uFFFD");
    EXPECT_EQ(Text::repairedUtf8("\xF0\x9F\x91"), "\uFFFD");
    EXPECT_EQ(Text::repairedUtf8(thumbsUpMedium), thumbsUpMedium);
    // lowercased repairs ill-formed bytes in the same way.
    EXPECT_EQ(Text::lowercased("A\xFF"), "a\uFFFD");
}

TEST(TextSearch, ContainsAndReplace) {
    EXPECT_TRUE(Text::contains("our price", "price"));
    // contains is case-sensitive.
    EXPECT_FALSE(Text::contains("our price", "Price"));
    // An empty needle is always found.
    EXPECT_TRUE(Text::contains("anything", ""));

    EXPECT_TRUE(Text::containsIgnoringCase("Our PRICE is high", "price"));
    // containsIgnoringCase folds non-ASCII letters as well.
    EXPECT_TRUE(Text::containsIgnoringCase("\u00C9COLE", "\u00E9cole"));
    EXPECT_FALSE(Text::containsIgnoringCase("prize", "price"));

    EXPECT_EQ(Text::replacingAll("a . b .", " .", "."), "a. b.");
    // Matches are taken left to right without overlap: "aa" replaces the first two bytes and the
    // third "a" is left.
    EXPECT_EQ(Text::replacingAll("aaa", "aa", "b"), "ba");
    // An empty needle leaves the text unchanged instead of inserting between characters.
    EXPECT_EQ(Text::replacingAll("abc", "", "x"), "abc");
    EXPECT_EQ(Text::replacingAll("abc", "c", ""), "ab");
}

}  // namespace
}  // namespace velko
