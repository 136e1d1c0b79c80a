/*
 * Pins every user-visible coaching string for each stage, from both the transition manager's
 * coaching records and the coaching engine's suggestions. Table-driven tests hold the expected
 * texts per stage and compare them exactly, together with type, priority, confidence and step
 * counts. Further tests cover which transition pairs get a dedicated message, how key behaviours
 * become bullet steps, whose name the guidance uses, and which lines of free text count as
 * actionable steps. Every call takes the fixed time now, so no clock is involved.
 */
#include <gtest/gtest.h>

#include "analysis/stages/StageCoaching.h"
#include "analysis/stages/StageCoachingSuggestions.h"

namespace velko::test {
namespace {

using S = ConversationStage;
using stages::StageSpecificCoaching;

// A fixed wall time passed to every generator, so results never depend on the real clock.
const WallTime now{std::chrono::seconds(1'800'000'000)};

// Builds an automatically detected transition at now; the default confidence of 0.75 serves where
// only the stages matter.
StageTransition transition(S from, S to, float confidence = 0.75F) {
    return {from, to, now, confidence, StageTransition::TransitionTrigger::automaticDetection};
}

// The transition manager's texts of each stage, as the coaching records hold them (the tip puts
// the stage's icon in front once more).
struct TransitionTexts {
    S stage;
    const char* stageMessage;        // confidence pipeline
    const char* incrementalMessage;  // every change of stage
    // Expected steps of a transition into this stage from closing.
    std::vector<std::string> transitionSteps;
};

// clang-format off
const std::vector<TransitionTexts> transitionTexts{
    {S::introduction,
     "👋 👋 Great start! Keep the conversation natural and friendly Focus on build rapport and establish connection.",
     "👋 Great start! Keep the conversation natural and friendly",
     {"Focus on building rapport and understanding the other person"}},
    {S::discovery,
     "🔍 🔍 Keep exploring! The more you understand, the better you can help Focus on understand needs, challenges, and context.",
     "🔍 Keep exploring! The more you understand, the better you can help",
     {"Ask open-ended questions", "Listen actively to responses", "Identify their key challenges"}},
    {S::presentation,
     "📊 📊 Stay focused! Connect your points to their specific needs Focus on share relevant information and demonstrate value.",
     "📊 Stay focused! Connect your points to their specific needs",
     {"Present relevant solutions", "Connect to their stated needs", "Use specific examples"}},
    {S::objectionHandling,
     "💭 💭 Take time to understand their concerns before responding Focus on address concerns and resolve barriers.",
     "💭 Take time to understand their concerns before responding",
     {"Acknowledge their concerns", "Ask clarifying questions", "Provide thoughtful responses"}},
    {S::closing,
     "🤝 🤝 Almost there! Make sure everyone is clear on what happens next Focus on reach agreement and establish next steps.",
     "🤝 Almost there! Make sure everyone is clear on what happens next",
     {"Summarize key agreements", "Confirm next steps", "Set clear timeline"}},
    {S::followUp,
     "📅 📅 Stay connected! Consistent follow-up builds trust and momentum Focus on maintain connection and progress relationship.",
     "📅 Stay connected! Consistent follow-up builds trust and momentum",
     {"Follow through on commitments", "Provide additional value", "Schedule next interaction"}},
};
// clang-format on

TEST(StageCoachingTextsTest, TransitionManagerTextsOfEveryStage) {
    // For each stage, full coaching at 0.9, incremental coaching at 0.4 and a transition from
    // closing are checked. The first full step is the stage context's first key behaviour with a
    // bullet in front, and the incremental coaching keeps only the primary action.
    for (const auto& expected : transitionTexts) {
        SCOPED_TRACE(caseName(expected.stage));
        const auto stage = stages::generateStageSpecificCoaching(expected.stage, 0.9F, now);
        EXPECT_EQ(stage.primaryMessage, expected.stageMessage);
        EXPECT_EQ(stage.coachingType, StageSpecificCoaching::CoachingType::stageSpecific);
        EXPECT_FLOAT_EQ(stage.confidence, 0.9F);
        const auto context = stages::makeStageContext(expected.stage);
        ASSERT_EQ(stage.actionableSteps.size(), 3U);
        EXPECT_EQ(stage.actionableSteps[0], "• " + context.keyBehaviors[0]);

        const auto incremental = stages::generateIncrementalCoaching(expected.stage, 0.4F, now);
        EXPECT_EQ(incremental.primaryMessage, expected.incrementalMessage);
        EXPECT_EQ(incremental.actionableSteps, std::vector{context.primaryAction});

        // The steps follow the new stage alone, whatever the stage before.
        const auto moved =
            stages::generateTransitionCoaching(transition(S::closing, expected.stage), now);
        EXPECT_EQ(moved.actionableSteps, expected.transitionSteps);
        EXPECT_EQ(moved.stage, expected.stage);
        EXPECT_EQ(moved.coachingType, StageSpecificCoaching::CoachingType::transition);
    }
}

// Five forward pairs each have their own message. Any other pair, such as presentation back to
// discovery or a stage to itself, gets the target's icon, a fixed sentence and then the same text
// the incremental coaching uses.
TEST(StageCoachingTextsTest, TransitionMessagesByPairWithTheQuickTipForAnyOtherPair) {
    // clang-format off
    const std::vector<std::tuple<S, S, std::string>> cases{
        {S::introduction, S::discovery, "🔍 Great start! Now focus on understanding their needs through thoughtful questions."},
        {S::discovery, S::presentation, "📊 Time to show how you can help. Present solutions based on what you've learned."},
        {S::presentation, S::objectionHandling, "💭 They have concerns - listen carefully and address them thoughtfully."},
        {S::objectionHandling, S::closing, "🤝 Concerns addressed! Now guide them toward next steps and commitment."},
        {S::closing, S::followUp, "📅 Success! Maintain momentum with consistent follow-through."},
        {S::presentation, S::discovery, "🔍 Keep the conversation flowing naturally. 🔍 Keep exploring! The more you understand, the better you can help"},
        {S::presentation, S::presentation, "📊 Keep the conversation flowing naturally. 📊 Stay focused! Connect your points to their specific needs"},
    };
    // clang-format on
    for (const auto& [from, to, message] : cases) {
        EXPECT_EQ(
            stages::generateTransitionCoaching(transition(from, to, 0.8F), now).primaryMessage,
            message);
    }
}

// With four behaviours only the first three become steps, each prefixed by a bullet and a space;
// no behaviours give no steps, and one gives one.
TEST(StageCoachingTextsTest, KeyBehaviorStepsTakeAtMostThree) {
    stages::StageContext context;
    EXPECT_TRUE(stages::keyBehaviorSteps(context).empty());
    context.keyBehaviors = {"a", "b", "c", "d"};
    EXPECT_EQ(stages::keyBehaviorSteps(context), (std::vector<std::string>{"• a", "• b", "• c"}));
    context.keyBehaviors = {"a"};
    EXPECT_EQ(stages::keyBehaviorSteps(context), std::vector<std::string>{"• a"});
}

// The stage coaching engine's texts of each stage, for a participant named Dana.
struct SuggestionTexts {
    S stage;
    const char* guidanceTitle;
    const char* guidance;
    // Both suggested questions, joined by " | " after the "Consider asking: " lead-in.
    const char* questions;
    const char* actionsTitle;
    // The three action phrases, joined by commas after "Focus on: ".
    const char* actions;
    const char* quickTipTitle;
    // Also the quick tip's single actionable step.
    const char* quickTip;
};

// clang-format off
const std::vector<SuggestionTexts> suggestionTexts{
    {S::introduction, "👋 Introduction Guidance", "Learn more about Dana's role and company background",
     "Consider asking: What's your role at Dana's company? | What brings you to this conversation today?",
     "🎯 Introduction Actions", "Focus on: Build rapport, Find common ground, Set agenda",
     "👋 Introduction Tip", "Focus on building rapport and understanding their background"},
    {S::discovery, "🔍 Discovery Guidance", "Dive deeper into Dana's specific challenges and requirements",
     "Consider asking: What are your biggest challenges right now? | How are you currently handling this?",
     "🎯 Discovery Actions", "Focus on: Ask open questions, Listen actively, Identify needs",
     "🔍 Discovery Tip", "Ask about their main challenges and pain points"},
    {S::presentation, "📊 Presentation Guidance", "Show Dana how your solution addresses their stated needs",
     "Consider asking: Does this address your main concern? | How do you see this fitting into your workflow?",
     "🎯 Presentation Actions", "Focus on: Stay relevant, Use examples, Check understanding",
     "📊 Presentation Tip", "Demonstrate features that directly address their needs"},
    {S::objectionHandling, "💭 Addressing Concerns Guidance", "Address Dana's concerns with empathy and specific examples",
     "Consider asking: What specific concerns do you have? | What would need to change for this to work?",
     "🎯 Addressing Concerns Actions", "Focus on: Listen completely, Clarify concerns, Address specifically",
     "💭 Addressing Concerns Tip", "Listen carefully and acknowledge their concerns before responding"},
    {S::closing, "🤝 Closing Guidance", "Guide Dana toward a clear decision and next steps",
     "Consider asking: What are your thoughts so far? | What would be a good next step?",
     "🎯 Closing Actions", "Focus on: Summarize benefits, Confirm agreement, Define next steps",
     "🤝 Closing Tip", "Summarize the value and discuss clear next steps"},
    {S::followUp, "📅 Follow-up Guidance", "Ensure Dana has everything needed to move forward",
     "Consider asking: Do you need any additional information? | When should we reconnect?",
     "🎯 Follow-up Actions", "Focus on: Honor commitments, Add value, Maintain connection",
     "📅 Follow-up Tip", "Confirm commitments made and schedule the next interaction"},
};
// clang-format on

TEST(StageCoachingTextsTest, CoachingEngineTextsOfEveryStage) {
    using Type = stages::StageCoachingSuggestion::SuggestionType;
    using Priority = stages::CoachingSuggestionPriority;
    // One segment spoken by Dana, so every guidance and question text that names the other party
    // uses Dana.
    const std::vector<ConversationSegment> segments{
        {"a", "Hello", std::string("Dana"), now, {}, std::nullopt}};
    for (const auto& expected : suggestionTexts) {
        SCOPED_TRACE(caseName(expected.stage));
        // Guidance and questions read the segments to find a name; actions and the quick tip take
        // only the stage, so their texts never name anyone.
        const auto guidance = stages::generatePrimaryGuidance(expected.stage, segments, now);
        EXPECT_EQ(guidance.type, Type::primaryGuidance);
        EXPECT_EQ(guidance.title, expected.guidanceTitle);
        EXPECT_EQ(guidance.content, expected.guidance);
        EXPECT_TRUE(guidance.actionableSteps.empty());
        // High priority and 0.8 confidence hold for the guidance of every stage.
        EXPECT_EQ(guidance.priority, Priority::high);
        EXPECT_FLOAT_EQ(guidance.confidence, 0.8F);

        const auto questions = stages::generateContextualQuestions(expected.stage, segments, now);
        // The questions' title carries no stage name, unlike the guidance and actions titles.
        EXPECT_EQ(questions.title, "❓ Suggested Questions");
        EXPECT_EQ(questions.content, expected.questions);
        EXPECT_EQ(questions.actionableSteps.size(), 2U);
        EXPECT_EQ(questions.priority, Priority::medium);

        const auto actions = stages::generateStageActions(expected.stage, now);
        EXPECT_EQ(actions.title, expected.actionsTitle);
        EXPECT_EQ(actions.content, expected.actions);
        EXPECT_EQ(actions.actionableSteps.size(), 3U);
        // Actions carry 0.85, slightly above the guidance's 0.8.
        EXPECT_FLOAT_EQ(actions.confidence, 0.85F);

        const auto tip = stages::generateQuickTip(expected.stage, now);
        EXPECT_EQ(tip.type, Type::quickTip);
        EXPECT_EQ(tip.title, expected.quickTipTitle);
        EXPECT_EQ(tip.content, expected.quickTip);
        EXPECT_EQ(tip.actionableSteps, std::vector<std::string>{expected.quickTip});
        EXPECT_EQ(tip.priority, Priority::high);
        // For the quick tip it is contextRelevance, not confidence, that is pinned at 0.8.
        EXPECT_FLOAT_EQ(tip.contextRelevance, 0.8F);
    }
}

TEST(StageCoachingTextsTest, TheGuidanceNamesTheOtherPartyNeverALabel) {
    // Handed most useful first, as the memory's weighting does: the latest speaker by time counts.
    const auto said = [](std::optional<std::string> speaker, int secondsAgo) {
        return ConversationSegment{
            "id", "text",      std::move(speaker), now - std::chrono::seconds(secondsAgo),
            {},   std::nullopt};
    };
    // clang-format off
    const struct { std::vector<ConversationSegment> segments; const char* guidance; } cases[] = {
        {{},                                                  "Learn more about their role and company background"},
        {{said("unknown", 1), said(std::nullopt, 2)},         "Learn more about their role and company background"},
        {{said("You", 1), said("Participant", 5)},            "Learn more about their role and company background"},
        {{said("You", 1), said("Dana", 5)},                   "Learn more about Dana's role and company background"},
        {{said("SPEAKER", 1), said("Dana", 60), said("Lee", 9)}, "Learn more about Lee's role and company background"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The labels unknown, You, Participant and SPEAKER, and a missing speaker, never count as
        // a name, so those cases fall back to "their". In the last case Lee, 9 s ago, wins over
        // Dana, 60 s ago, although Dana comes earlier in the list.
        EXPECT_EQ(stages::generatePrimaryGuidance(S::introduction, c.segments, now).content,
                  c.guidance);
    }
    // The verb agrees with whom it speaks of.
    EXPECT_EQ(stages::generatePrimaryGuidance(S::followUp, {}, now).content,
              "Ensure they have everything needed to move forward");
    EXPECT_EQ(stages::generatePrimaryGuidance(S::followUp, {said("Dana", 1)}, now).content,
              "Ensure Dana has everything needed to move forward");
}

// A step line starts with digits and a full stop, a dash or a bullet, or with "Ask:" or "Focus
// on:", which also counts in capitals. Lines are trimmed at both ends, and at most three are kept.
// The third case shows that digits without a stop and a stop without digits both fail while "3."
// alone passes. Plain prose gives no steps.
TEST(StageCoachingTextsTest, ActionableStepsAreTheFirstThreeStepLines) {
    // clang-format off
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"12. Open with the agenda\n  - Ask about budget  \n• Listen\nsay: thanks",
         {"12. Open with the agenda", "- Ask about budget", "• Listen"}},
        {"Intro line\nAsk: what matters most?\nFOCUS ON: timeline\nplain", {"Ask: what matters most?", "FOCUS ON: timeline"}},
        {"1 no stop\n.5 no digits\n3.", {"3."}},
        {"Learn more about their role and company background", {}},
    };
    // clang-format on
    for (const auto& [text, steps] : cases) {
        EXPECT_EQ(stages::extractActionableSteps(text), steps) << text;
    }
}

}  // namespace
}  // namespace velko::test
