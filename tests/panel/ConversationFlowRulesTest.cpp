/*
 * Checks, with tables of inputs and expected outputs, the text rules behind the smart panel and
 * its demo controller. These are summary text split into bullet lines, participant names and
 * topics taken from action texts, the analytics labels and colours, participant emphasis, the
 * merge of objection actions with the actions already shown, and the demo's reset when it ends.
 * Actions come from the action() helper, which gives each a random id. The merge test therefore
 * compares texts only. Each table row streams its input into a failure message, so a failing row
 * names itself.
 */
#include <gtest/gtest.h>

#include "ActionFakes.h"
#include "panel/ConversationFlowRules.h"
#include "panel/DemoSmartPanelController.h"
#include "panel/PanelOrdering.h"
#include "panel/SmartPanelSections.h"
#include "platform/ManualMainLoop.h"

namespace velko::test {
namespace {

using Rules = ConversationFlowRules;
using Lines = std::vector<std::string>;

TEST(ConversationFlowRules, SummaryTextBecomesLinesOrKeepsAnalysing) {
    // A leading "•" or "-" and the space after it are stripped, and each non-empty line becomes
    // one entry, in order.
    EXPECT_EQ(Rules::summaryLines("• Pricing was raised\n- Budget is fixed for this year"),
              (Lines{"Pricing was raised", "Budget is fixed for this year"}));
    // Bullet marks in any mix are trimmed from both ends while a dash inside the text stays, and
    // the trailing blank lines give no entries.
    EXPECT_EQ(Rules::summaryLines("- •Keep the - inner ones -•\n\n"),
              (Lines{"Keep the - inner ones"}));
    // Empty text gives the single placeholder line rather than an empty list.
    EXPECT_EQ(Rules::summaryLines(""), (Lines{"Starting conversation analysis..."}));
    // Lines holding nothing but marks and spaces count as empty, so they also give the
    // placeholder.
    EXPECT_EQ(Rules::summaryLines(" • - \n-"), (Lines{"Starting conversation analysis..."}));
    // Text with a "Topics:" line or the no-activity notice gives nullopt instead of any lines,
    // which the test name reads as the panel keeping on analysing.
    EXPECT_EQ(Rules::summaryLines("Topics: price\nNo recent conversation activity"), std::nullopt);
}

// "Ask them for a date" names no one, so a pronoun after "Ask" is not taken as a name. In the last
// row both "Ask Finance for" and "as Legal mentioned" match, and Finance, from the first matching
// pattern, wins.
TEST(ConversationFlowRules, ParticipantNamesComeFromTheFirstMatchingPattern) {
    // clang-format off
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Ask Procurement for the approval date",   "Procurement"},
        {"Address Finance's concerns",              "Finance"},
        {"Coordinate next steps with Legal",        "Legal"},
        {"As Operations mentioned, confirm the date", "Operations"},
        {"Ask them for a date",                     std::nullopt},
        {"Ask Finance for input as Legal mentioned", "Finance"},
    };
    // clang-format on
    for (const auto& [text, name] : cases) {
        // The text is streamed into the failure message so a failing row names itself.
        EXPECT_EQ(Rules::extractParticipantName(text), name) << text;
    }
}

// Cue words match regardless of case and the topic comes out lower-case: "Ask ABOUT Pricing" gives
// "pricing". "Define" takes one word ("churn" from "Define churn rate"), while "about" takes the
// rest of the text ("implementation timeline"). Texts with no usable remainder or no cue give
// nullopt.
TEST(ConversationFlowRules, TopicsFollowTheirCuesInOrder) {
    // clang-format off
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Define churn rate",                  "churn"},
        {"Ask about implementation timeline",  "implementation timeline"},
        {"Ask ABOUT Pricing",                  "pricing"},
        {"Share pricing examples",             "pricing"},
        {"Confirm availability",               "availability"},
        {"Ask about define ",                  std::nullopt},
        {"Say hello",                          std::nullopt},
    };
    // clang-format on
    for (const auto& [text, topic] : cases) EXPECT_EQ(Rules::extractTopic(text), topic) << text;
}

// Names and topics are kept once each, in first-seen order. Legal comes from both of the first two
// actions and is kept once. "pricing" comes from the second action, ahead of "churn" from the
// third, and its repeat in the fourth is dropped. The first action adds no topic.
TEST(ConversationFlowRules, MetadataKeepsEachNameAndTopicOnce) {
    const auto found = Rules::metadataFromActions(
        {action("Ask Legal for the contract"), action("Ask Legal for pricing"),
         action("Define churn"), action("Share pricing examples")});
    EXPECT_EQ(found.participants, (Lines{"Legal"}));
    EXPECT_EQ(found.topics, (Lines{"pricing", "churn"}));
}

// Percentages are truncated rather than rounded: 0.599 gives "59%", not "60%".
TEST(SmartPanelSections, AnalyticsTexts) {
    using Color = SmartPanelSections::EffectivenessColor;
    EXPECT_EQ(SmartPanelSections::effectivenessText(0.8), "80% effective");
    // 0.8 is green and 0.6 is yellow, while 0.599 just below it is red, so 0.6 is the lowest
    // yellow value.
    EXPECT_EQ(SmartPanelSections::effectivenessColor(0.8), Color::green);
    EXPECT_EQ(SmartPanelSections::effectivenessText(0.599), "59% effective");
    EXPECT_EQ(SmartPanelSections::effectivenessColor(0.599), Color::red);
    EXPECT_EQ(SmartPanelSections::effectivenessColor(0.6), Color::yellow);
    // The average is in seconds and shown in whole milliseconds, truncated: 1.2345 s gives 1234ms.
    EXPECT_EQ(SmartPanelSections::averageResponseText(1.2345), "1234ms");
    EXPECT_EQ(SmartPanelSections::personalizationLine(12),
              "Personalized coaching active (12 interactions)");
}

TEST(SmartPanelSections, ParticipantsAreEmphasisedInOrder) {
    // Each listed name is wrapped in bold markers, in the order the names are given.
    EXPECT_EQ(SmartPanelSections::emphasizeParticipants("Ann agreed with Bob", {"Ann", "Bob"}),
              "**Ann** agreed with **Bob**");
    // Once "Ann" is wrapped, the output "**Ann**a joined" shows that the later, longer name "Anna"
    // is no longer bolded. An earlier short name therefore shadows a longer one that starts with
    // it.
    EXPECT_EQ(SmartPanelSections::emphasizeParticipants("Anna joined", {"Ann", "Anna"}),
              "**Ann**a joined");
    EXPECT_EQ(SmartPanelSections::participantsLine(2), "2 participants active");
    EXPECT_EQ(SmartPanelSections::participantsLine(3), "3 participants active");
    // A single participant gives no line at all; two or more give the count.
    EXPECT_EQ(SmartPanelSections::participantsLine(1), std::nullopt);
}

// The panel shows three actions: objection actions lead, and the shown ones that they do not
// repeat fill the list up to three, never to four.
TEST(ObjectionMerge, QuestionsThenSuggestionsThenUnrepeatedShownActionsUpToThree) {
    using Type = ContextualAction::ActionType;
    const auto question = action("Ask what the budget covers", "❓", Type::question);
    const auto suggestion =
        action("Suggest a phased budget planning for q3", "💰", Type::suggestion);
    const auto followUp = action("Follow up next week", "➡️", Type::followUp);
    struct Case {
        const char* what;
        std::vector<ContextualAction> shown;
        std::vector<ContextualAction> incoming;
        Lines merged;
    };
    // In the second case the suggestion repeats the shown "Budget planning for Q3" ignoring case,
    // so that shown action is dropped and frees a place. In the third case questions come before
    // suggestions whatever their incoming order, and the follow-up is left out. In the fourth case
    // only the three questions fit, so the suggestion is dropped.
    const std::vector<Case> cases{
        {"one objection action and three shown",
         {action("One"), action("Two"), action("Three")},
         {question},
         {"Ask what the budget covers", "One", "Two"}},
        {"a repeated shown action makes room",
         {action("Budget planning for Q3"), action("One"), action("Two")},
         {suggestion},
         {"Suggest a phased budget planning for q3", "One", "Two"}},
        {"questions first, follow-ups not kept",
         {action("Budget planning for Q3"), action("One"), action("Two"), action("Three")},
         {suggestion, followUp, question},
         {"Ask what the budget covers", "Suggest a phased budget planning for q3", "One"}},
        {"more objection actions than the panel shows",
         {action("One")},
         {question, suggestion, action("Ask who signs", "❓", Type::question),
          action("Ask when", "❓", Type::question)},
         {"Ask what the budget covers", "Ask who signs", "Ask when"}},
        {"nothing shown yet", {}, {question}, {"Ask what the budget covers"}},
        {"no objection actions", {action("One"), action("Two")}, {}, {"One", "Two"}},
    };
    // Only the texts of the merged actions are compared, since each action's id is random.
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        for (const auto& a : mergeObjectionActions(c.shown, c.incoming)) texts.push_back(a.text);
        EXPECT_EQ(texts, c.merged) << c.what;
    }
}

// Content set during the analysis leaves the analysing flag set. Ending the demo then clears the
// flag, the summary, the phases, the actions and the demo mode together.
TEST(DemoSmartPanel, EndingTheDemoEmptiesItsContent) {
    ManualMainLoop loop;
    DemoSmartPanelController demo(loop);
    demo.beginDemoAnalysis();
    EXPECT_TRUE(demo.isAnalyzing.get());
    demo.setDemoContent({"Pricing was raised"}, {{"Topics", {"pricing"}}}, {action("Ask")});
    EXPECT_TRUE(demo.isAnalyzing.get());
    EXPECT_EQ(demo.demoActions.get().size(), 1U);
    demo.endDemoAnalysis();
    EXPECT_FALSE(demo.isAnalyzing.get());
    EXPECT_TRUE(demo.demoSummary.get().empty());
    EXPECT_TRUE(demo.demoPhases.get().empty());
    EXPECT_TRUE(demo.demoActions.get().empty());
    EXPECT_FALSE(demo.isInDemoMode.get());
}

}  // namespace
}  // namespace velko::test
