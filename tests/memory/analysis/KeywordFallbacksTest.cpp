/*
 * Tests the keyword fallbacks that turn raw text into a conversation stage, a list of topics and a
 * sentiment score by looking for keywords anywhere in the text, including inside longer words.
 * Each test runs a list of literal texts through one function and checks the result. The topic
 * test also captures the log and expects one summary line per call, including a call that finds
 * nothing.
 */
#include <gtest/gtest.h>

#include "memory/analysis/KeywordFallbacks.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

using S = ConversationStage;

// The first rule that has any keyword in the text decides the stage, and matching ignores case
// ("SIGN" gives closing). Text with no keyword, and empty text, fall back to discovery. followUp
// never comes out, even for text about following up.
TEST(KeywordFallbacks, StageIsTheFirstRuleWithAContainedKeyword) {
    const std::vector<std::pair<std::string, S>> cases{
        {"Nice to meet you all", S::introduction},
        // "what" (rule 2) is tested before "demo" and "show" (rule 3).
        {"Let me show you the demo, but first what is your budget?", S::discovery},
        {"Let me show you the dashboard", S::discovery},  // "how" inside "show"
        {"Here is the demo", S::presentation},
        {"Our concern is the rollout", S::objectionHandling},
        {"Send over the contract", S::closing},
        {"We can SIGN today", S::closing},
        {"Thanks for the coffee", S::discovery},
        {"", S::discovery},
        {"Next we follow up by email", S::discovery},  // followUp is never given
    };
    for (const auto& [text, stage] : cases) {
        // Streaming the text into the failure message names the case that failed.
        EXPECT_EQ(detectStageFromKeywords(text), stage) << text;
    }
}

TEST(KeywordFallbacks, TopicsAreSubstringsInListOrder) {
    // The capture has to exist before the calls so that it records the line each of the five calls
    // writes, in call order.
    test::LogCapture log;
    // "ai" matches inside "said" and "again" but is listed once. It comes after "pricing" even
    // though "said" comes first in the text, because topics follow the keyword list's order, not
    // the text's.
    EXPECT_EQ(extractTopicsFromKeywords("We said pricing again"),
              (std::vector<std::string>{"pricing", "ai"}));
    // "ai" is found inside "maintain", and upper-case "DATA" still matches "data".
    EXPECT_EQ(extractTopicsFromKeywords("I maintain the DATA plan"),
              (std::vector<std::string>{"ai", "data", "plan"}));
    EXPECT_EQ(extractTopicsFromKeywords("We discussed pricing today"),
              (std::vector<std::string>{"pricing"}));
    EXPECT_EQ(extractTopicsFromKeywords("No recent conversation activity"),
              (std::vector<std::string>{"conversation"}));
    // No match gives an empty list, yet the log still gets a "Found 0 topics" line with an empty
    // bracket pair.
    EXPECT_TRUE(extractTopicsFromKeywords("hello").empty());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "🏷️ [TOPIC FALLBACK] Found 2 topics in text: [\"pricing\", \"ai\"]",
                  "🏷️ [TOPIC FALLBACK] Found 3 topics in text: [\"ai\", \"data\", \"plan\"]",
                  "🏷️ [TOPIC FALLBACK] Found 1 topics in text: [\"pricing\"]",
                  "🏷️ [TOPIC FALLBACK] Found 1 topics in text: [\"conversation\"]",
                  "🏷️ [TOPIC FALLBACK] Found 0 topics in text: []"}));
}

// The cases fit (positives − negatives) / (positives + negatives), where each word counts once
// however often it appears and no match gives 0. For example, "good but one issue and a problem"
// has 1 positive and 2 negatives, giving (1 − 2) / 3 = −1/3.
TEST(KeywordFallbacks, SentimentCountsEachContainedWordOnce) {
    const std::vector<std::pair<std::string, float>> cases{
        {"I know it is good", 0.0F},  // "no" inside "know" counts against "good"
        {"great, yes it is", 1.0F},    {"great great great", 1.0F},
        {"a terrible problem", -1.0F}, {"good but one issue and a problem", -1.0F / 3.0F},
        {"the weather", 0.0F},
    };
    for (const auto& [text, sentiment] : cases) {
        // FLOAT_EQ allows for the rounding in −1/3.
        EXPECT_FLOAT_EQ(estimateSentiment(text), sentiment) << text;
    }
}

}  // namespace
}  // namespace velko
