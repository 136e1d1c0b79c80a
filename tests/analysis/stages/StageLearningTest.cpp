/*
 * These tests cover the detector's pattern learning. A five-minute timer on the manual loop reads
 * the weighted segments from the fixture's recent memory, and the learned words are filed under
 * stage patterns. Learning is skipped within 300 s of the last run, and a failed read does not
 * move the last update time. The free helpers groupIntoConversations and learnFromConversation are
 * also tested directly: splitting segments into conversations and capping each stage's word list.
 */
#include <gtest/gtest.h>

#include "analysis/stages/StageFixture.h"

namespace velko::test {
namespace {

using S = ConversationStage;
using namespace std::chrono_literals;

class StageLearningTest : public StageFixture, public ::testing::Test {};

TEST_F(StageLearningTest, TheTimerLearnsEveryFiveMinutesFromTheMemorysSegments) {
    recent.segments.set({segment("Hello, nice to meet you"), segment("Plain words here")});
    const WallTime created = loop.clock().wallNow();
    loop.advance(299s);
    EXPECT_EQ(recent.calls, 0);
    EXPECT_FALSE(log.contains("Learning patterns"));

    loop.advance(1s);
    EXPECT_EQ(recent.calls, 1);
    EXPECT_TRUE(log.contains("🧠 [STAGE] Learning patterns from conversation history..."));
    EXPECT_TRUE(log.contains("✅ [STAGE] Pattern learning completed"));
    EXPECT_FALSE(detector.isLearningFromPatterns.get());
    EXPECT_EQ(detector.lastPatternUpdate(), created + 300s);
    const auto patterns = detector.stagePatterns();
    // Not every word is kept: "to" and "you" are absent, and punctuation stays on "hello,".
    EXPECT_EQ(patterns.at(S::introduction).keywordPatterns,
              (std::vector<std::string>{"hello,", "nice", "meet"}));
    EXPECT_EQ(patterns.at(S::discovery).keywordPatterns,
              (std::vector<std::string>{"plain", "words", "here"}));

    // 299 s after the last run: nothing, not even a log line.
    log.clear();
    loop.advance(299s);
    // A direct call 299 s after the last run returns without reading the memory or logging
    // anything.
    detector.learnFromConversationPatterns();
    loop.runUntilIdle();
    EXPECT_EQ(recent.calls, 1);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StageLearningTest, AFailedRetrievalLearnsNothingAndTheNextTickTriesAgain) {
    recent.fails = true;
    const WallTime created = loop.clock().wallNow();
    loop.advance(300s);
    EXPECT_TRUE(log.contains("❌ [STAGE] Pattern learning failed: No authenticated user"));
    EXPECT_FALSE(detector.isLearningFromPatterns.get());
    // After the failure the last update time stays at creation, and the learning flag is still
    // cleared.
    EXPECT_EQ(detector.lastPatternUpdate(), created);

    recent.fails = false;
    loop.advance(300s);
    EXPECT_EQ(recent.calls, 2);
    EXPECT_TRUE(log.contains("✅ [STAGE] Pattern learning completed"));
}

TEST_F(StageLearningTest, ConversationsSplitOnGapsOverHalfAnHour) {
    // The segments lie 2400 s apart, over 1800 s, so they form two conversations; the next line's
    // gap of exactly 1800 s keeps one.
    EXPECT_EQ(groupIntoConversations({segment("a", 600s), segment("b", 3000s)}).size(), 2U);
    EXPECT_EQ(groupIntoConversations({segment("a", 1800s), segment("b", 0s)}).size(), 1U);
    const auto sorted = groupIntoConversations({segment("late", 0s), segment("early", 60s)});
    ASSERT_EQ(sorted.size(), 1U);
    EXPECT_EQ(sorted[0].front().text, "early");
    EXPECT_TRUE(groupIntoConversations({}).empty());
}

TEST_F(StageLearningTest, AStageKeepsItsLatestThousandWords) {
    StagePatterns patterns = emptyStagePatterns(loop.clock().wallNow());
    std::string text;
    // 1001 words: the oldest, word0, is dropped so the latest 1000 remain, word1 to word1000.
    for (int i = 0; i < 1001; ++i) text += "word" + std::to_string(i) + " ";
    learnFromConversation(patterns, {segment(text)}, loop.clock().wallNow());
    const auto& words = patterns.at(S::discovery).keywordPatterns;
    ASSERT_EQ(words.size(), 1000U);
    EXPECT_EQ(words.front(), "word1");
    EXPECT_EQ(words.back(), "word1000");
}

}  // namespace
}  // namespace velko::test
