/*
 * Tests temporal scoring of conversation segments: temporalWeight adds a recency term, a length
 * term and a bonus for the exact speaker "Unknown", while applyTemporalWeighting drops repeated
 * ids and texts, keeping the first, and returns up to twelve recent segments followed by three
 * older ones, ranked by weight with ties in input order.
 */
#include <gtest/gtest.h>

#include "memory/TemporalWeighting.h"
#include "platform/VirtualClock.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

// A fixed reference time, so every age is exact.
const WallTime now = VirtualClock::defaultWallStart();

ConversationSegment aged(const std::string& id, double age, const std::string& text = "0123456789",
                         std::optional<std::string> speaker = std::nullopt) {
    // Timestamped age seconds before now; the default text has ten characters.
    return {id, text, std::move(speaker), now - seconds(age), {}, std::nullopt};
}

std::vector<std::string> idsOf(const std::vector<ConversationSegment>& segments) {
    std::vector<std::string> ids;
    for (const auto& segment : segments) ids.push_back(segment.id);
    return ids;
}

TEST(TemporalWeight, RecencyLengthAndSpeakerTerms) {
    struct Case {
        double age;
        std::string text;
        std::optional<std::string> speaker;
        double weight;
    };
    const std::string ten(10, 'x');
    const Case cases[] = {
        {0, ten, std::nullopt, 100 + 1},
        {60, ten, std::nullopt, 50 + 1},  // the jump at one minute
        {300, ten, std::nullopt, 10 + 1},
        {1000, std::string(300, 'x'), std::nullopt, 10 + 20},  // length is capped at 20
        {300, ten, "Unknown", 10 + 1 + 15},
        {300, ten, "unknown", 10 + 1},
        {300, ten, "Speaker", 10 + 1},
    };
    for (const auto& c : cases) {
        // Each segment is built at age 0 and the case's age is passed in, so that age alone sets
        // the recency term: 300 s and ten characters give 10 + 1, and an exact "Unknown" speaker
        // adds 15, other spellings nothing.
        EXPECT_NEAR(temporalWeight(aged("s", 0, c.text, c.speaker), c.age), c.weight, 1e-9)
            << c.age << " " << c.speaker.value_or("-");
    }
    EXPECT_LT(temporalWeight(aged("s", 0), 59), temporalWeight(aged("s", 0), 61));
}

TEST(TemporalWeighting, DropsRepeatedIdsAndTextsKeepingTheFirst) {
    test::LogCapture log;
    const auto result = applyTemporalWeighting(
        {aged("a", 10, "Uh the price is fine"), aged("b", 5, "the PRICE is fine"),
         aged("a", 1, "another text entirely")},
        now);
    EXPECT_EQ(idsOf(result), std::vector<std::string>{"a"});
    // The count starts at 2, so the repeated id is gone before it is taken, and the text repeat
    // brings it to 1.
    EXPECT_TRUE(log.contains("Processed: 2 → 1 segments"));
}

TEST(TemporalWeighting, KeepsTwelveRecentThenThreeHistorical) {
    std::vector<ConversationSegment> segments;
    // Thirteen recent ones, the older the weaker; then four historical ones.
    for (int i = 0; i < 13; ++i) {
        // Ages 0 to 12 s are recent; 600 to 603 s are historical.
        segments.push_back(aged("r" + std::to_string(i), i, "recent text " + std::to_string(i)));
    }
    for (int i = 0; i < 4; ++i) {
        segments.push_back(aged("h" + std::to_string(i), 600 + i, "old text " + std::to_string(i)));
    }
    test::LogCapture log;
    const auto result = idsOf(applyTemporalWeighting(segments, now));
    // 12 recent plus 3 older, from the 17 given.
    ASSERT_EQ(result.size(), 15u);
    EXPECT_EQ(result[0], "r0");
    EXPECT_EQ(result[11], "r11");
    // The thirteenth recent one outscores the historical ones and takes the first older slot.
    EXPECT_EQ((std::vector<std::string>{result[12], result[13], result[14]}),
              (std::vector<std::string>{"r12", "h0", "h1"}));
    // r12 is counted as historical once it loses its recent slot.
    EXPECT_TRUE(log.contains("   Recent (< 2min): 12, Historical: 3"));
}

TEST(TemporalWeighting, EqualWeightsKeepInputOrder) {
    // Both texts have 15 characters and are past five minutes old, so their weights tie and input
    // order decides.
    const auto result = applyTemporalWeighting(
        {aged("first", 400, "same length one"), aged("second", 500, "same length two")}, now);
    EXPECT_EQ(idsOf(result), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace velko
