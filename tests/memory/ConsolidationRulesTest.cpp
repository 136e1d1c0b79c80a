/*
 * Checks the rules that decide whether a new transcript segment merges into the previous stored
 * one, and whether a change counts as significant new content, along with the text helpers they
 * use. Table cases pair each input with its expected result and, where a rule logs its reason, the
 * log line that must appear. Every comparison runs against a record built by previous() and
 * stamped at the shared virtual start time t0.
 */
#include <gtest/gtest.h>

#include "memory/ConsolidationRules.h"
#include "memory/TextComparison.h"
#include "platform/VirtualClock.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

using consolidation::isIncrementalSpeech;
using consolidation::isSignificantContentChange;
using consolidation::shouldConsolidate;

const WallTime t0 = VirtualClock::defaultWallStart();

// Builds the earlier segment each rule compares against, spoken by "You" at t0 by default.
StoredSegmentRecord previous(const std::string& text, std::optional<std::string> speaker = "You",
                             WallTime at = t0) {
    return {text, std::move(speaker), at, "segment-1"};
}

TEST(IncrementalSpeech, RecognisesGrowthRepetitionAndNearDuplicates) {
    struct Case {
        const char* previous;
        const char* text;
        bool incremental;
        // nullptr means no particular log line is required for that case.
        const char* line;  // the test that answered, when one did
    };
    // "look ok" counts two occurrences of "ok" because the match also falls inside "look". The
    // reversed five words plus two new ones still report 100%, because all five earlier words are
    // present; Jaccard would give 5/7 here. "Yes." is not growth of "yes", a shorter text is not
    // incremental, and an empty previous text never is.
    const Case cases[] = {
        {"yes", "yes yes", true, "Simple incremental pattern"},
        {"ok", "well ok ok", true, "Nested repetition pattern detected (2 occurrences)"},
        {"ok", "look ok", true, "Nested repetition pattern detected (2 occurrences)"},
        {"we could meet on monday", "We could meet on Monday or Tuesday", true,
         "Simple incremental pattern"},
        {"the price seems high", "the price seems high for us", true, "Simple incremental"},
        {"a b c d e", "a b c d e", true, "Near-duplicate segment detected (similarity: 100%)"},
        {"one two three four five", "five four three two one six seven", true,
         "High word overlap pattern (100%)"},
        {"yes", "Yes.", false, nullptr},
        {"one two three four", "one two", false, nullptr},
        {"", "anything at all", false, nullptr},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so a line logged by one case cannot satisfy the next.
        test::LogCapture log;
        EXPECT_EQ(isIncrementalSpeech(c.text, c.previous), c.incremental)
            << c.previous << " -> " << c.text;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.text;
        }
    }
}

TEST(IncrementalSpeech, JaccardComparesExactWords) {
    // {a,b} shared out of {a,b,c,d} gives 2/4. Words match case-sensitively, and an empty side
    // gives 0.
    EXPECT_DOUBLE_EQ(consolidation::wordJaccardSimilarity("a b c", "a b d"), 0.5);
    EXPECT_DOUBLE_EQ(consolidation::wordJaccardSimilarity("Yes", "yes"), 0.0);
    EXPECT_DOUBLE_EQ(consolidation::wordJaccardSimilarity("", "yes"), 0.0);
}

TEST(ShouldConsolidate, TimeWindowIncludesTheTolerance) {
    struct Case {
        int gap;  // milliseconds
        bool consolidated;
        const char* line;
    };
    // The window is 8.0 s with a tolerance that admits 8.001 s but not 8.002 s. A negative gap is
    // read as clock skew and still merges.
    const Case cases[] = {
        {2000, true, "✅ [CONSOLIDATION] Time gap within window: 2.0s <= 8.0s"},
        {8001, true, "Time gap within window: 8.001s"},
        {8002, false, "❌ [CONSOLIDATION] Time gap too large: 8.002s > 8.0s (with tolerance)"},
        {-3000, true, "Negative time gap detected (clock skew): -3.0s"},
    };
    for (const auto& c : cases) {
        test::LogCapture log;
        EXPECT_EQ(
            shouldConsolidate("so the price is fine", "You", t0 + std::chrono::milliseconds(c.gap),
                              previous("so the price")),
            c.consolidated)
            << c.gap;
        EXPECT_TRUE(log.contains(c.line)) << c.gap;
    }
}

TEST(ShouldConsolidate, DifferentSpeakersNeverMerge) {
    test::LogCapture log;
    EXPECT_FALSE(shouldConsolidate("the price is fine", "Participant", t0 + seconds(1),
                                   previous("the price is fine", "You")));
    EXPECT_TRUE(log.contains("❌ [CONSOLIDATION] Different speakers: 'You' → 'Participant'"));
    // Two absent speakers count as the same speaker.
    EXPECT_TRUE(shouldConsolidate("the price is fine ok", std::nullopt, t0 + seconds(1),
                                  previous("the price is fine", std::nullopt)));
}

TEST(SignificantContentChange, ComparesSpeakerGapAndContent) {
    struct Case {
        const char* text;
        std::optional<std::string> speaker;
        double age;  // seconds since the previous segment
        bool significant;
        const char* line;
    };
    const std::string previousText = "we talked about the budget";  // 26 characters
    // The previous segment is 26 characters from "You" at t0. Continuing it to 40 characters after
    // 5 s is not significant, and the same text after 25 s is, through the time gap. The two
    // unrelated texts differ by one letter, so the outcome turns on length: 10 characters more
    // than the previous text is not enough, 11 is.
    const Case cases[] = {
        {"we talked about the budget for next year", "You", 5, false, nullptr},
        {"we talked about the budget for next year", "You", 25, true, "   Time gap: true"},
        {"entirely different words now, 36 chr", "You", 5, false, nullptr},  // differs by 10
        {"entirely different words now, 37 char", "You", 5, true, "   Content different: true"},
        {"we talked about the budget", "Participant", 5, true, "   Speaker changed: true"},
    };
    for (const auto& c : cases) {
        test::LogCapture log;
        const auto last = previous(previousText, "You", t0);
        EXPECT_EQ(isSignificantContentChange(c.text, c.speaker, last, t0 + seconds(c.age)),
                  c.significant)
            << c.text;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.text;
        }
    }
}

TEST(SignificantContentChange, FirstSegmentIsAlwaysSignificantWithoutLines) {
    test::LogCapture log;
    // std::nullopt means there is no previous segment; the result is true and none of the
    // comparison lines are logged.
    EXPECT_TRUE(isSignificantContentChange("hello there", "You", std::nullopt, t0));
    EXPECT_FALSE(log.contains("[CONTENT CHANGE]"));
}

TEST(TextComparison, NormalisesFillersCaseApostrophesAndWhiteSpace) {
    // Fillers are dropped, the text is lowercased and trimmed at the ends, and the spaces between
    // words are not collapsed.
    EXPECT_EQ(normalizeTextForComparison("  Uh I DON&#x27;T know\tum   yes \n"),
              "i don't know   yes");
    // Filler removal works on substrings, so the "um " inside "drum beat" goes too.
    EXPECT_EQ(normalizeTextForComparison("drum beat"), "drbeat");
}

}  // namespace
}  // namespace velko
