/*
 * Exercises the Regex wrapper over UTF-8 text: Unicode case folding, word classes and digits, byte
 * offsets of matches and groups, how successive matches step past empty ones, the replacement
 * syntax of replaceAll, and the multiline and dotAll options. It also checks that bad patterns and
 * failed matches both throw RegexError, that subjects with ill-formed bytes are still searched,
 * that escape yields a pattern matching only its literal, and that one compiled pattern can serve
 * several threads. Each test builds its Regex values directly and compares the results with
 * literal expectations.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/text/Regex.h"

namespace velko {
namespace {

// Flattens matches into (byte offset, text) pairs in the order given, so a whole allMatches result
// can be checked with one EXPECT_EQ.
std::vector<std::pair<std::size_t, std::string>> offsetsAndTexts(
    const std::vector<RegexMatch>& matches) {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (const RegexMatch& m : matches) {
        out.emplace_back(m.offset(), m.text());
    }
    return out;
}

TEST(Regex, CaseInsensitiveMatchingFoldsUnicodeCase) {
    // The pattern is lowercase and ends in the final sigma, while the text is uppercase with a
    // capital sigma there. The match therefore needs folding that treats both sigma forms as one
    // letter.
    const Regex sisyphus("\u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2", {.caseInsensitive = true});
    EXPECT_TRUE(sisyphus.matches("\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3"));  // ΣΊΣΥΦΟΣ
    EXPECT_TRUE(Regex("\u00C9COLE", {.caseInsensitive = true}).matches("une \u00E9cole"));
    // Without the option, É and é differ, so the first search succeeds only through the option and
    // not through any normalisation of the text.
    EXPECT_FALSE(Regex("\u00C9COLE").matches("une \u00E9cole"));
}

TEST(Regex, WordClassesAndBoundariesFollowUnicode) {
    EXPECT_TRUE(Regex("\\bcaf\u00E9\\b").matches("un caf\u00E9 noir"));
    // "é" is a word character, so there is no boundary inside "café".
    EXPECT_FALSE(Regex("\\bcaf\\b").matches("caf\u00E9"));
    EXPECT_EQ(offsetsAndTexts(Regex("\\w+").allMatches("na\u00EFve r\u00E9sum\u00E9!")),
              (std::vector<std::pair<std::size_t, std::string>>{{0, "na\u00EFve"},
                                                                {7, "r\u00E9sum\u00E9"}}));
    // \d must accept non-ASCII decimal digits, and ^ and $ make both digits part of one match.
    EXPECT_TRUE(Regex("^\\d+$").matches("\u0663\u0664"));  // Arabic-Indic digits
}

TEST(Regex, FirstMatchReportsGroupsWithByteOffsets) {
    // Group 1 takes the name; group 2 is optional and absent from the text searched below.
    const Regex intro("(?:my name is|i'm) (\\w+)( please)?", {.caseInsensitive = true});
    const auto match = intro.firstMatch("H\u00E9, My name is Zo\u00EB. I'm Ann");
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->offset(), 5u);
    // The match stops before "." because \w does not cover it.
    EXPECT_EQ(match->text(), "My name is Zo\u00EB");
    EXPECT_TRUE((*match)[1].matched);
    EXPECT_EQ((*match)[1].text, "Zo\u00EB");
    // "My name is " is 11 bytes, and 5 + 11 gives the group's offset of 16.
    EXPECT_EQ((*match)[1].offset, 16u);
    // An optional group that took no part is reported as unmatched rather than as an empty
    // capture.
    EXPECT_FALSE((*match)[2].matched);
    // captures holds the whole match as entry 0 plus one entry per group, matched or not.
    EXPECT_EQ(match->captures.size(), 3u);

    EXPECT_FALSE(intro.firstMatch("hello there").has_value());
    EXPECT_FALSE(intro.matches("hello there"));
}

TEST(Regex, EmptyMatchesAdvanceByWholeCharacters) {
    // An empty match at 0 before "b", the run "aaa" at 1, and an empty match at 4 where that run
    // ends.
    EXPECT_EQ(offsetsAndTexts(Regex("a*").allMatches("baaa")),
              (std::vector<std::pair<std::size_t, std::string>>{{0, ""}, {1, "aaa"}, {4, ""}}));
    // Positions before "é", after it (byte 2, not 1) and at the end.
    EXPECT_EQ(offsetsAndTexts(Regex("").allMatches("\u00E9x")),
              (std::vector<std::pair<std::size_t, std::string>>{{0, ""}, {2, ""}, {3, ""}}));
    // count agrees with allMatches, empty matches included.
    EXPECT_EQ(Regex("a*").count("baaa"), 3u);
    EXPECT_EQ(Regex("x").count("abc"), 0u);
}

TEST(Regex, ReplaceAllExpandsGroupReferences) {
    struct Case {
        std::string pattern, text, replacement, expected;
    };
    // The C++ source doubles each backslash: "\\$1" is the replacement \$1, a literal $1, and
    // "\\\\" is one escaped backslash. A "$" with no digit stays literal, and "$12" takes only
    // "$1" because there is a single group. "x*" on "ab" matches empty at bytes 0, 1 and 2, giving
    // three dashes.
    const std::vector<Case> cases = {
        {"\\s+", "  we  can\t\tgo ", " ", " we can go "},
        {"(\\w+)@(\\w+)", "x@y and a@b", "$2 at $1", "y at x and b at a"},
        {"(\\w+)", "ab", "[$0]", "[ab]"},
        {"(\\w+)", "ab", "\\$1 costs \\\\", "$1 costs \\"},
        {"(\\w+)", "ab", "cost: $", "cost: $"},
        {"(\\w+)", "ab", "$12", "ab2"},      // only as many digits as name a group
        {"(a)|(b)", "ab", "<$2>", "<><b>"},  // a group that took no part gives ""
        {"(a)", "a", "<$7>", "<>"},
        {"x*", "ab", "-", "-a-b-"},
        {"\u00E9", "caf\u00E9 \u00E9t\u00E9", "e", "cafe ete"},
    };
    for (const Case& c : cases) {
        // The streamed pattern and text name the failing case.
        EXPECT_EQ(Regex(c.pattern).replaceAll(c.text, c.replacement), c.expected)
            << c.pattern << " on " << c.text;
    }
}

TEST(Regex, Options) {
    // Without multiline, ^ and $ anchor only the ends of the whole text, so the middle line cannot
    // match.
    EXPECT_FALSE(Regex("^b$").matches("a\nb\nc"));
    EXPECT_TRUE(Regex("^b$", {.multiline = true}).matches("a\nb\nc"));
    // Without dotAll, "." does not match a newline.
    EXPECT_FALSE(Regex("a.b").matches("a\nb"));
    EXPECT_TRUE(Regex("a.b", {.dotAll = true}).matches("a\nb"));
}

TEST(Regex, BadPatternThrowsWithPatternAndOffset) {
    try {
        // FAIL runs only if the constructor returns instead of throwing.
        Regex("price (unclosed");
        FAIL() << "no exception";
    } catch (const RegexError& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find("price (unclosed"), std::string::npos) << what;
        // "price (unclosed" is 15 bytes, so the error is reported at the pattern's end, where the
        // group is still open.
        EXPECT_NE(what.find("offset 15"), std::string::npos) << what;
    }
    // A pattern that is not valid UTF-8 is rejected when it is built.
    EXPECT_THROW(Regex("\xFF"), RegexError);
}

TEST(Regex, MatchFailureIsAnErrorNotANoMatch) {
    // Nested quantifiers against a near miss exceed PCRE2's match limit.
    const Regex pathological("(a+)+$");
    // Forty "a" then "!" means $ can never match, and the backtracking must surface as a throw
    // instead of a plain false.
    EXPECT_THROW(pathological.matches(std::string(40, 'a') + "!"), RegexError);
}

TEST(Regex, SearchesTextThatIsNotValidUtf8) {
    const Regex b("b+");
    // The string is built in two parts because "\xFFb" would read the b as another hex digit.
    EXPECT_TRUE(b.matches(std::string("a\xFF") + "b"));
    // Only "bb" is replaced; the ill-formed bytes on either side come through unchanged.
    EXPECT_EQ(b.replaceAll(std::string("\xC0") + "bb\xFF", "c"), std::string("\xC0") + "c\xFF");
}

TEST(Regex, EscapedLiteralMatchesOnlyItself) {
    // The literal holds ".", "*", "(", ")", "?", "$", "\\", "[" and "]", so each of them must be
    // escaped.
    const std::string literal = "a.b*c (x)? $1 \\ [\u00E9]";
    const Regex exact(Regex::escape(literal));
    EXPECT_TRUE(exact.matches(literal));
    // Replacing "." with "X" must fail, which shows that "." was escaped rather than left as a
    // wildcard.
    EXPECT_FALSE(exact.matches("aXb*c (x)? $1 \\ [\u00E9]"));
}

TEST(Regex, OneCompiledPatternServesManyThreads) {
    const Regex word("\\b(price|budget)\\b", {.caseInsensitive = true});
    const Regex copy = word;  // copies share the compiled pattern
    std::vector<std::thread> threads;
    // Each thread adds only to its own slot, and the slots are read only after every join, so no
    // lock is needed.
    std::vector<std::size_t> counts(4);
    for (std::size_t t = 0; t < counts.size(); ++t) {
        threads.emplace_back([&, t] {
            const Regex& mine = t % 2 == 0 ? word : copy;
            for (int i = 0; i < 500; ++i) {
                // Each call finds "PRICE" and "budget"; "pricey" fails \b. That gives 2 per call
                // and 1000 over 500 calls.
                counts[t] += mine.count("The PRICE fits the budget, pricey or not.");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{1000u, 1000u, 1000u, 1000u}));
}

}  // namespace
}  // namespace velko
