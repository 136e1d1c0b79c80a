/*
 * Tests the enhanced summary prompt: a fixed heading, the conversation history ordered from oldest
 * to newest, optional derived lines (primary entity, topic evolution, key discussion, recent
 * shift, open question or pending decision), and then the fixed instructions. Every segment is
 * stamped relative to one pinned wall time, which is also passed to the builder, so "recent" and
 * "older" are exact. The helper functions for each derived line are also tested alone on small
 * inputs.
 */
#include <gtest/gtest.h>

#include "memory/analysis/SummaryPrompt.h"
#include "support/LogCapture.h"
#include "support/TopicRecords.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

// A fixed instant 20000 days after the clock's zero. The segments are stamped kNow minus their age
// and the builder is given kNow, so ages never depend on the real time.
const WallTime kNow = WallTime{} + std::chrono::hours(24 * 20000);

// Appended verbatim to the end of every prompt, including the two trailing spaces on the TOPIC
// EVOLUTION line, which the expected strings must match.
const std::string kInstructions =
    "Generate exactly 5 bullets (10-12 words each):\n"
    "1. PRIMARY ENTITY + ACTION: Key participant and their current focus\n"
    "2. TOPIC EVOLUTION: How main topic is progressing/trending  \n"
    "3. KEY DISCUSSION POINT: Most discussed topic with speaker attribution\n"
    "4. RECENT DEVELOPMENT: What changed in last 2-3 minutes of conversation\n"
    "5. NEXT CONSIDERATION: Open question or pending decision from dialogue\n\n"
    "Format: • [10-12 words of meeting intelligence]";

// A segment with an empty first field, stamped `ago` before kNow (30 s unless given). Passing
// std::nullopt as the speaker exercises the unknown-speaker spelling.
ConversationSegment said(std::optional<std::string> speaker, std::string text, Duration ago = 30s) {
    return ConversationSegment{"", std::move(text), std::move(speaker), kNow - ago, {}, {}};
}

// With an empty context every derived line is empty, yet their separators remain: seven line
// breaks follow the last history line. A missing speaker is written "Unknown" in the history.
TEST(SummaryPrompt, WithoutDerivedLinesTheHistoryIsFollowedBySevenLineBreaks) {
    const std::vector segments{said("Dana", "Good morning"), said(std::nullopt, "Morning")};
    EXPECT_EQ(buildEnhancedSummaryPrompt(segments, {}, kNow),
              "Generate EXACTLY 5 meeting intelligence bullets using the data provided.\n\n"
              "CONVERSATION HISTORY:\nDana: Good morning\nUnknown: Morning\n\n\n\n\n\n\n" +
                  kInstructions);
}

// The segments are passed out of time order, and the history lists them from 10 min ago to 30 s
// ago. The topic importance 0.64 is printed as 0.6. "budget" is counted in three segments by Dana
// and Sam. The recent group is the segments from 60 s and 30 s ago, and the last question is
// quoted with its speaker and "...".
TEST(SummaryPrompt, CarriesEveryDerivedLineInOrder) {
    // Handed as the memory's weighting ranks them; the model reads them as they were said.
    const std::vector segments{
        said("Sam", "Should we phase the budget in?", 30s),
        said("Dana", "Our budget for the rollout is fixed", 10min),
        said("Dana", "Security reviews take long", 60s),
        said("Sam", "The budget covers two teams", 5min),
    };
    // The entity's type is printed with a label, here "🏢 Organization".
    EnhancedSummaryContext context;
    context.entities = {test::entityRecord("Acme Corp", EntityType::organization, 0.9F)};
    context.topics = {{"security", 0.64F, TopicEvolution::stable, {}},
                      {"budget", 0.5F, TopicEvolution::stable, {}}};
    EXPECT_EQ(buildEnhancedSummaryPrompt(segments, context, kNow),
              "Generate EXACTLY 5 meeting intelligence bullets using the data provided.\n\n"
              "CONVERSATION HISTORY:\n"
              "Dana: Our budget for the rollout is fixed\n"
              "Sam: The budget covers two teams\n"
              "Dana: Security reviews take long\n"
              "Sam: Should we phase the budget in?\n"
              "\nPRIMARY ENTITY: Acme Corp (🏢 Organization)\n"
              "\nTOPIC EVOLUTION: \"security\" (importance: 0.6)\n"
              "\nKEY DISCUSSION: \"budget\" discussed by Dana and Sam (3 mentions)\n"
              "\nRECENT SHIFT: New focus on security, reviews, take in last 3 minutes\n"
              "\nOPEN QUESTION: Sam: Should we phase the budget in?...\n\n" +
                  kInstructions);
}

// Two segments both under 3 minutes old give no older group, so no line. A recent word that
// already appeared in an older segment, in any case, is not new. A segment exactly 180 s old still
// falls in the recent group.
TEST(SummaryPrompt, RecentShiftNeedsBothAnOlderAndARecentGroup) {
    EXPECT_EQ(
        describeRecentShift({said("A", "pricing first", 60s), said("B", "then security")}, kNow),
        "");
    EXPECT_EQ(describeRecentShift({said("A", "pricing", 10min), said("B", "Pricing")}, kNow), "")
        << "no word is new";
    // Exactly 180 s old still counts as recent.
    EXPECT_EQ(describeRecentShift({said("A", "pricing", 10min), said("B", "legal", 180s)}, kNow),
              "\nRECENT SHIFT: New focus on legal in last 3 minutes");
}

// A question wins over the decision wording in a later segment. Without a question, "think about"
// gives PENDING DECISION with no speaker. A long question is cut to 50 characters plus "...", and
// a missing speaker is written "unknown" here, in lower case. Text with neither gives no line.
TEST(SummaryPrompt, OpenQuestionPrefersTheLastQuestionOverDecisions) {
    const std::string longText(60, 'x');
    const std::vector<std::pair<std::vector<ConversationSegment>, std::string>> cases{
        {{said("A", "What if we wait"), said("B", "We need to decide today")},
         "\nOPEN QUESTION: A: What if we wait..."},
        {{said("A", "One option is leasing"), said(std::nullopt, "Let's think about it")},
         "\nPENDING DECISION: Let's think about it..."},
        {{said(std::nullopt, longText + "?")},
         "\nOPEN QUESTION: unknown: " + std::string(50, 'x') + "..."},
        {{said("A", "Fine")}, ""},
    };
    for (const auto& [segments, line] : cases) EXPECT_EQ(describeOpenQuestion(segments), line);

    // Only the last ten segments are read.
    std::vector segments{said("A", "Can we start?")};
    // The ten later segments push the question out of the window that is read, so no line comes
    // out.
    for (int i = 0; i < 10; ++i) segments.push_back(said("B", "Noted"));
    EXPECT_EQ(describeOpenQuestion(segments), "");
}

// "Pricing and pricing" counts as one mention, so three segments give 3 mentions, matched
// regardless of case. Only A and unknown are named, even though C also mentions it. A topic that
// no segment mentions gives an empty line.
TEST(SummaryPrompt, KeyDiscussionCountsOneMentionPerSegmentAndTopic) {
    const std::vector segments{said("A", "Pricing and pricing"), said(std::nullopt, "pricing?"),
                               said("C", "pricing")};
    EXPECT_EQ(describeKeyDiscussion(segments, {{"Pricing", 0.5F, TopicEvolution::stable, {}}}),
              "\nKEY DISCUSSION: \"Pricing\" discussed by A and unknown (3 mentions)");
    EXPECT_EQ(describeKeyDiscussion(segments, {{"legal", 0.5F, TopicEvolution::stable, {}}}), "");
}

TEST(SummaryPrompt, LogsWhatItBuildsAndWarnsOnAnEmptyHistory) {
    // An empty history and context still produce a prompt, with debug lines giving zero counts and
    // a warning.
    test::LogCapture log;
    buildEnhancedSummaryPrompt({}, {}, kNow);
    EXPECT_TRUE(log.contains("🎯 [DEBUG PROMPT BUILD] Building enhanced summary prompt:"));
    EXPECT_TRUE(log.contains("   Input segments: 0"));
    EXPECT_TRUE(log.contains("   Enhanced context - Topics: 0, Entities: 0, Objections: 0"));
    EXPECT_TRUE(log.contains("   ⚠️ WARNING: Empty conversation history!"));
}

}  // namespace
}  // namespace velko
