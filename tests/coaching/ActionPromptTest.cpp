/*
 * Pins the exact text of the coaching prompt built when a user clicks a suggested action.
 * buildUnifiedPrompt joins these parts in order: a fixed opening, the segment lines in
 * formatSegmentLine's format, the clicked action and a participant, timespan and count summary.
 * Then come the contextual intelligence bullets, the section from buildStrategySection and the
 * fixed task block. Each helper is also checked on its own: line age and truncation, whole-minute
 * timespans, each strategy's section, and how extractActionParticipant picks a name out of the
 * action text.
 */
#include <gtest/gtest.h>

#include "ResolutionFakes.h"
#include "coaching/ActionPrompt.h"
#include "platform/VirtualClock.h"
#include "platform/text/Text.h"
#include "support/TopicRecords.h"

namespace velko::coaching::prompt_test {
namespace {

using namespace std::chrono_literals;
using resolution_test::action;
using resolution_test::spoken;
using Strategy = ActionResolutionStrategy;

// One hour past the virtual clock's start, so segments dated up to ten minutes earlier still fall
// after that start.
const WallTime kNow = VirtualClock::defaultWallStart() + 1h;

// Compared verbatim, so any change to the wording also changes the 749-character count asserted
// below.
const std::string kTaskBlock =
    "\n\nTASK: Provide concise, actionable coaching that integrates all this intelligence.\n"
    "\n"
    "RESPONSE FORMAT REQUIRED:\n"
    "- Maximum 4 sentences total\n"
    "- Focus on the most important insight from the conversation context\n"
    "- Provide one specific, actionable next step\n"
    "- Be direct and conversational, as if coaching in real-time\n"
    "\n"
    "COACHING EXAMPLE (4 sentences max):\n"
    "\"The customer just expressed interest in [key topic from context]. Based on their "
    "[conversation stage], ask: '[specific follow-up question that builds on what they said].' "
    "This approach leverages their stated priority while uncovering deeper needs. Use their "
    "response to position your solution as addressing their specific concern.\"\n"
    "\n"
    "Generate your concise coaching response now (maximum 4 sentences):";

const std::string kAutomaticSection =
    "AUTOMATIC STRATEGY:\n"
    "• Balanced approach integrating all Priority 3-5 intelligence\n"
    "• Consider participant behavior, topics, objections, and stage\n"
    "• Leverage multi-modal and personalization context\n"
    "• Optimize for conversation progression and relationship building";

// Fills every field the intelligence bullets read, so each bullet shows content. It holds one
// price objection, two scored topics, one date entity, a stage, one stage transition, a
// personalization context with a single participant name, and two insights that are only counted.
EnhancedActionContext richContext() {
    EnhancedActionContext context;
    DetectedObjection price;
    price.type = ObjectionType::price;
    price.confidence = 0.85f;
    context.objections = {price};
    context.topics = {{"budget", 8.5}, {"timeline", 6.0}};
    context.entities = {test::entityRecord("March", EntityType::date, 0.9f)};
    context.conversationStage = ConversationStage::closing;
    StageTransition moved;
    moved.from = ConversationStage::discovery;
    moved.to = ConversationStage::presentation;
    context.stageTransitions = {moved};
    context.personalizationContext =
        PersonalizationContext{{}, "unknown", {"Dana"}, kNow, std::nullopt};
    context.multiModalInsights = {ActionableInsight{}, ActionableInsight{}};
    context.stageSpecificContext = "Stage: Closing - Focus: Securing commitment and next steps";
    return context;
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(ActionPromptTest, TaskBlockIsFixedAt749Characters) {
    EXPECT_EQ(actionTaskBlock(), kTaskBlock);
    // Counted in characters through Text::characterCount. The block is plain ASCII, so its byte
    // length is also 749.
    EXPECT_EQ(Text::characterCount(actionTaskBlock()), 749u);
}

TEST(ActionPromptTest, ClickedActionPromptCarriesEveryPieceInOrder) {
    // Ages of 150 s, 30 s and 10 s show that minutes are rounded down: 150 s prints as "2m ago".
    // The speakerless segment is written as Speaker, and the participant list names only the one
    // named speaker, once.
    const Segments segments{spoken("We need this live by March.", "Dana", kNow - 150s),
                            spoken("Budget is fixed for the year.", std::nullopt, kNow - 30s),
                            spoken("Who signs off on this?", "Dana", kNow - 10s)};
    const auto clicked =
        action("Ask about their budget", ContextualAction::ActionType::question, "💰");
    // The topics appear as budget, timeline. That is both their given order and the order of their
    // scores, 8.5 and 6.0, so either rule produces this line. Stage names print as capitalised
    // words, and the objection shows its type and confidence.
    const std::string expected =
        "You are Velko providing detailed, actionable coaching based on comprehensive "
        "conversation analysis with enhanced intelligence.\n\n"
        "COMPREHENSIVE CONVERSATION ANALYSIS (Strategy: automatic):\n"
        "[2m ago - Dana]: We need this live by March.\n"
        "[0m ago - Speaker]: Budget is fixed for the year.\n"
        "[0m ago - Dana]: Who signs off on this?\n\n"
        "USER CLICKED ACTION: \"Ask about their budget\" 💰\n\n"
        "ENHANCED CONVERSATION INTELLIGENCE:\n"
        "• Participants: Dana\n"
        "• Conversation timespan: 2 minutes\n"
        "• Total segments analyzed: 3\n\n"
        "PRIORITY 3-5 CONTEXTUAL INTELLIGENCE:\n"
        "• Detected Objections: price (confidence: 0.85)\n"
        "• Key Topics: budget, timeline\n"
        "• Entities: March\n"
        "• Conversation Stage: Closing\n"
        "• Stage Transitions: Discovery → Presentation\n"
        "• Personalization Context: 1 participants, stage: unknown\n"
        "• Multi-Modal Insights: 2 screen correlations\n"
        "• Stage-Specific Context: Stage: Closing - Focus: Securing commitment and next steps\n\n"
        "STRATEGY-SPECIFIC ANALYSIS:\n" +
        kAutomaticSection + kTaskBlock;
    EXPECT_EQ(buildUnifiedPrompt(clicked, Strategy::automatic, segments, richContext(), kNow),
              expected);
}

TEST(ActionPromptTest, NothingGatheredYetStillMakesAWholePrompt) {
    // An empty segment list and a default context still produce every heading, filled with
    // placeholders: no conversation, Unknown participants, the Discovery stage, Building profile
    // and General context. The list bullets are left blank after their colon.
    const std::string prompt =
        buildUnifiedPrompt(action("Define ROI"), Strategy::automatic, {}, {}, kNow);
    EXPECT_NE(prompt.find("(Strategy: automatic):\n[No recent conversation found]\n\nUSER CLICKED "
                          "ACTION: \"Define ROI\" 🎯"),
              std::string::npos)
        << prompt;
    EXPECT_NE(prompt.find("• Participants: Unknown\n• Conversation timespan: Less than 1 minute\n"
                          "• Total segments analyzed: 0\n"),
              std::string::npos)
        << prompt;
    EXPECT_NE(prompt.find("• Detected Objections: \n• Key Topics: \n• Entities: \n"
                          "• Conversation Stage: Discovery\n• Stage Transitions: \n"
                          "• Personalization Context: Building profile\n"
                          "• Multi-Modal Insights: 0 screen correlations\n"
                          "• Stage-Specific Context: General context\n\n"),
              std::string::npos)
        << prompt;
}

// Ages of 59 s and 90 s give 0m and 1m, so the minutes are truncated. A text of exactly 200
// characters is kept whole. One more character cuts it back to 200 and appends an ellipsis.
TEST(ActionPromptTest, SegmentLinesShowAgeSpeakerAndAtMost200Characters) {
    const std::string exactly200 = repeated("a", 200);
    struct Case {
        ConversationSegment segment;
        std::string line;
    };
    const std::vector<Case> cases{
        {spoken("Hello", std::nullopt, kNow - 5s), "[0m ago - Speaker]: Hello"},
        {spoken("Hello", "Dana", kNow - 59s), "[0m ago - Dana]: Hello"},
        {spoken("Hello", "Dana", kNow - 90s), "[1m ago - Dana]: Hello"},
        {spoken("Hello", "Dana", kNow - 600s), "[10m ago - Dana]: Hello"},
        {spoken(exactly200, "Dana", kNow), "[0m ago - Dana]: " + exactly200},
        {spoken(exactly200 + "b", "Dana", kNow), "[0m ago - Dana]: " + exactly200 + "..."},
        // Cut by characters, not bytes.
        {spoken(repeated("é", 201), "Dana", kNow),
         "[0m ago - Dana]: " + repeated("é", 200) + "..."},
    };
    // é takes two bytes in UTF-8. So 201 of them are 402 bytes, and the line keeps 200 characters,
    // 400 bytes, before the ellipsis.
    for (const auto& c : cases) EXPECT_EQ(formatSegmentLine(c.segment, kNow), c.line);
}

// The boundary is exactly 60 s: 59.9 s stays under a minute, and 119 s is still "1 minute", in the
// singular. 3600 s is written as 60 minutes, not in hours.
TEST(ActionPromptTest, TimespanIsCountedInWholeMinutes) {
    const std::vector<std::pair<double, std::string>> cases{
        {0, "Less than 1 minute"}, {59.9, "Less than 1 minute"}, {60, "1 minute"},
        {119, "1 minute"},         {120, "2 minutes"},           {3600, "60 minutes"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatTimespan(seconds), text) << seconds;
}

// The sections read only the strategy, the action text and, from the context, the objection count
// and the stage. Two default objections give "2 total detected", and the objectionHandling stage
// reads as Addressing Concerns. contextOptimized writes the same section as automatic.
TEST(ActionPromptTest, EachStrategyWritesItsOwnSection) {
    EnhancedActionContext context;
    context.objections.resize(2);
    context.conversationStage = ConversationStage::objectionHandling;
    struct Case {
        Strategy strategy;
        std::string actionText;
        std::string section;
    };
    const std::vector<Case> cases{
        {Strategy::automatic, "Ask about budget", kAutomaticSection},
        {Strategy::contextOptimized, "Ask about budget", kAutomaticSection},
        {Strategy::participantFocused, "ask about budget plans",
         "PARTICIPANT-FOCUSED STRATEGY (Budget):\n• Focus on Budget's specific contributions and "
         "behavioral patterns\n• Analyze Budget's objections: 2 total detected\n• Consider "
         "Budget's stage preferences and communication style\n• Leverage personalization data "
         "for Budget-specific approach"},
        {Strategy::participantFocused, "What did they say about",
         "PARTICIPANT-FOCUSED STRATEGY (the participant):\n• Focus on the participant's specific "
         "contributions and behavioral patterns\n• Analyze the participant's objections: 2 total "
         "detected\n• Consider the participant's stage preferences and communication style\n• "
         "Leverage personalization data for the participant-specific approach"},
        {Strategy::topicFocused, "Review SUPPORT and Pricing",
         "TOPIC-FOCUSED STRATEGY (pricing, support):\n• Analyze conversation depth on these "
         "topics: 2 topics identified\n• Consider topic-related objections and concerns\n• "
         "Leverage stage-specific context for topic progression\n• Use multi-modal insights to "
         "enhance topic discussion"},
        {Strategy::conversationFlow, "Keep going",
         "CONVERSATION FLOW STRATEGY:\n• Analyze recent conversation progression and stage "
         "transitions\n• Consider natural flow from Addressing Concerns stage\n• Integrate "
         "detected objections into flow recommendations\n• Use personalization to optimize "
         "conversation pacing"},
    };
    // The participant strategy uses the word after "about" or falls back to "the participant",
    // which also adds "the" before "-specific approach". The topic strategy lists the topics named
    // in the action text in lowercase, with pricing before support though it comes second in the
    // text. It counts them as 2 even though the context holds no topics.
    for (const auto& c : cases) {
        EXPECT_EQ(buildStrategySection(c.strategy, action(c.actionText), context), c.section)
            << caseName(c.strategy) << ": " << c.actionText;
    }
}

// "about" is matched regardless of case and must be followed by whitespace and another word. That
// next word is taken whole, punctuation included, with its first letter in upper case and the rest
// in lower case: MARIA becomes Maria and "it," becomes "It,". Only the first "about" counts. A
// trailing "about" gives nothing, and about-face is not the word "about".
TEST(ActionPromptTest, ParticipantIsTheWordAfterTheFirstAbout) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"ask about budget plans", "Budget"},
        {"Follow up ABOUT dana's timeline", "Dana's"},
        {"Ask\tabout\tMARIA", "Maria"},
        {"Ask about it, then about budget", "It,"},
        {"What about", std::nullopt},
        {"Nothing to see", std::nullopt},
        {"Learn more about-face", std::nullopt},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(extractActionParticipant(text), name) << text;
}

}  // namespace
}  // namespace velko::coaching::prompt_test
