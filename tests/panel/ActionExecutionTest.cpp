/*
 * Drives the action execution controller with a scripted resolver, a real context retrieval over a
 * fake memory and a notification center, all on a manual main loop, and records what reaches the
 * response panel and the smart panel with the virtual second of each. The fixture observes the
 * started and response notifications and hooks the controller's failure-tip and context callbacks
 * before any test clicks. Timeouts are traced through the resolver's own limit, the controller's
 * 30 seconds, and a resolver that ignores cancellation. The static helpers for fallback text,
 * answer cleaning, context summaries and the footer are checked against fixed tables.
 */
#include <gtest/gtest.h>
#include "platform/Json.h"

#include "ActionFakes.h"
#include "overlay/OverlayNotifications.h"
#include "panel/ActionExecutionController.h"
#include "platform/ManualMainLoop.h"
#include "support/LogCapture.h"

namespace velko::test {
namespace {

using namespace std::chrono_literals;

// These are the texts the tests expect: kRapport is what every action gets when fallbackText is
// called with false, and the other four are chosen from the action's words.
constexpr const char* kRapport =
    "Focus on building rapport and understanding their needs. Ask thoughtful questions and listen "
    "actively to their responses.";
constexpr const char* kAskRow =
    "Consider asking open-ended questions to encourage them to share more details about their "
    "background and current situation.";
constexpr const char* kDiscussRow =
    "Try discussing their specific challenges and goals to better understand how you can help.";
constexpr const char* kPartnerRow =
    "Focus on finding common ground and mutual benefits to build a foundation for potential "
    "collaboration.";
constexpr const char* kListenRow =
    "Take a moment to actively listen and show genuine interest in what they're sharing. Ask "
    "follow-up questions that demonstrate you're engaged in the conversation.";

// What the response panel and the smart panel receive, with the virtual time of each.
struct Received {
    std::string what;
    // Virtual seconds since the fixture's start; the tests compare them as whole numbers such as
    // 0, 5 or 20.
    double at;
};

class ActionExecutionTest : public ::testing::Test {
protected:
    ActionExecutionTest() {
        // The tokens are kept in observers, so the subscriptions last as long as the fixture.
        observers.push_back(notifications.observe<ContextualAction>(
            overlay_notifications::actionExecutionStarted, loop,
            [this](const ContextualAction& a) { record("started " + a.text); }));
        observers.push_back(notifications.observe<TipModel>(
            overlay_notifications::actionResponseGenerated, loop, [this](const TipModel& tip) {
                responses.push_back(tip);
                record("response");
            }));
        // Failure tips for the smart panel come through this callback rather than through the
        // notification center, so they are counted apart from the responses.
        controller.onPipelineFailureTip = [this](const TipModel& tip) {
            panelTips.push_back(tip);
            record("panel tip");
        };
        controller.onActionContext = [this](const ActionContext& context) {
            contexts.push_back(context);
        };
    }

    void record(const std::string& what) {
        received.push_back({what, toSeconds(loop.clock().now() - start)});
    }

    ManualMainLoop loop;
    TaskPool pool;
    LogCapture log;
    NotificationCenter notifications;
    FakeActionContext memory{loop.clock()};
    ActionContextRetrieval retrieval{loop, pool, memory};
    ScriptedResolver resolver{loop, pool};
    // Declared after the resolver and the retrieval it points to, so it is built after them and
    // destroyed before them.
    ActionExecutionController controller{{loop, notifications, &resolver, &retrieval}};
    // Taken once the controller exists; every recorded time is measured from this point.
    TimePoint start = loop.clock().now();
    std::vector<ObserverToken> observers;
    std::vector<Received> received;
    std::vector<TipModel> responses;
    std::vector<TipModel> panelTips;
    std::vector<ActionContext> contexts;
};

TEST_F(ActionExecutionTest, AnAnswerWithinTheLimitIsTheOnlyResponse) {
    resolver.modelDelay = 5s;
    resolver.answer = "🎯 Ask about budget: Find out their range.";
    resolver.context.confidence = 0.75F;
    resolver.context.relevantSegments = memory.stored;
    const auto clicked = action("Ask about budget");
    controller.executeAction(clicked);
    // Sixty virtual seconds is past every limit used in these tests, so each run has ended before
    // the checks.
    loop.advance(60s);

    ASSERT_EQ(received.size(), 2U);
    EXPECT_EQ(received[0].what, "started Ask about budget");
    EXPECT_EQ(received[0].at, 0);
    EXPECT_EQ(received[1].what, "response");
    EXPECT_EQ(received[1].at, 5);
    const TipModel& tip = responses[0];
    // cleanAnswer cuts away the icon and the echoed action text, which leaves the answer from the
    // colon onward.
    EXPECT_EQ(tip.text, ": Find out their range.");
    EXPECT_EQ(tip.type, TipModel::TipType::insight);
    EXPECT_EQ(tip.source, "Contextual AI");
    // The confidence comes from the resolver's context, not from the answer text.
    EXPECT_EQ(tip.confidence, 0.75F);
    EXPECT_EQ(tip.maxWidth, 480);
    EXPECT_EQ(contexts.size(), 1U);
    // Execution reads context through the semantic path with a limit of 5, as "recent 5" shows,
    // and does not pass the action's words.
    EXPECT_EQ(memory.asked, (std::vector<std::string>{"recent 5"}));
    EXPECT_EQ(retrieval.totalContextRequests(), 1);
    EXPECT_EQ(controller.runningCount(), 0U);
    EXPECT_EQ(loop.pendingTimerCount(), 0U);
    EXPECT_TRUE(log.contains("✅ [SMART PANEL] Action executed with 3 context segments"));
    EXPECT_TRUE(log.contains("[SmartPersistentPanel] Action executed via pipeline: "));
    EXPECT_FALSE(log.contains("fallback"));
}

TEST_F(ActionExecutionTest, ASlowModelGivesTheRapportTextWhenThePipelineGivesUpAt20Seconds) {
    resolver.modelDelay = 25s;
    // The resolver stops itself at 20 s, before the model's 25 s and the controller's 30 s, so the
    // pipeline failure path is what answers.
    resolver.ownLimit = 20s;
    controller.executeAction(action("Ask about budget"));
    loop.advance(60s);

    ASSERT_EQ(responses.size(), 1U);
    // A pipeline failure gives the rapport text whatever the action says, and it also sends an
    // error tip to the smart panel.
    EXPECT_EQ(responses[0].text, kRapport);
    EXPECT_EQ(responses[0].type, TipModel::TipType::suggestion);
    EXPECT_EQ(responses[0].source, "Smart Coaching");
    EXPECT_FALSE(responses[0].confidence);
    ASSERT_EQ(panelTips.size(), 1U);
    EXPECT_EQ(panelTips[0].text, "Unable to process that request. Please try again.");
    EXPECT_EQ(panelTips[0].source, "Pipeline Error");
    // An error, not an answer: it is shown as one and goes when the model answers again.
    EXPECT_TRUE(panelTips[0].isError());
    EXPECT_EQ(panelTips[0].service, Service::languageModel);
    // Apart from the start, both the response and the failure tip land at 20 s.
    for (const auto& r : received) {
        if (r.what != "started Ask about budget") {
            EXPECT_EQ(r.at, 20) << r.what;
        }
    }
    EXPECT_TRUE(contexts.empty());
    EXPECT_TRUE(log.contains("⚠️ [ERROR DEBUG] Error type: ActionExecutionError"));
    EXPECT_TRUE(log.contains(
        "[SmartPersistentPanel] Pipeline action failed: Action execution failed: Action "
        "execution timed out"));
}

TEST_F(ActionExecutionTest, ThePanelsOwnLimitDecidesOnceThePipelineHasStopped) {
    // With no limit of its own on the resolver and a 40-second model, the controller's limit fires
    // first: nothing has arrived by 29 s, and the fallback comes at 30 s.
    resolver.modelDelay = 40s;
    controller.executeAction(action("Explore collaboration"));
    loop.advance(29s);
    EXPECT_TRUE(responses.empty());
    loop.advance(31s);
    ASSERT_EQ(responses.size(), 1U);
    // A controller timeout picks the fallback from the action's words, so "Explore collaboration"
    // gets the discuss row, and no error tip is sent.
    EXPECT_EQ(responses[0].text, kDiscussRow);
    EXPECT_EQ(received.back().at, 30);
    EXPECT_TRUE(log.contains("⚠️ [ERROR DEBUG] ActionPipelineError: timeout"));
    EXPECT_TRUE(log.contains("⚠️ [ERROR DEBUG] Action execution timed out after 30 seconds"));
    EXPECT_TRUE(panelTips.empty());
}

TEST_F(ActionExecutionTest, AnAnswerAfterTheLimitIsNotShownAndTheFallbackWaitsForIt) {
    resolver.modelDelay = 35s;
    // The resolver keeps running past cancellation; the fallback waits until the resolver ends at
    // 35 s, and its late answer is not shown.
    resolver.ignoresCancellation = true;
    controller.executeAction(action("Define ROI"));
    loop.advance(60s);
    ASSERT_EQ(responses.size(), 1U);
    EXPECT_EQ(responses[0].text, kListenRow);
    EXPECT_EQ(received.back().at, 35);
    EXPECT_TRUE(contexts.empty());
}

TEST_F(ActionExecutionTest, AFourthClickIsAnsweredAtOnceFromItsWords) {
    // The request is refused at once, so the word-based fallback is posted at 0 s and no limit
    // timer is left pending.
    resolver.refusal = ActionPipelineError::Kind::tooManyConcurrentActions;
    controller.executeAction(action("Ask about their budget"));
    loop.advance(1s);
    ASSERT_EQ(responses.size(), 1U);
    EXPECT_EQ(responses[0].text, kAskRow);
    EXPECT_EQ(received.back().at, 0);
    EXPECT_EQ(loop.pendingTimerCount(), 0U);
}

TEST_F(ActionExecutionTest, EachOfTwoClicksGetsItsOwnAnswer) {
    // Clicks at 0 s and 1 s with 3-second answers: each response arrives 3 s after its own start,
    // in the order of the clicks.
    resolver.modelDelay = 3s;
    controller.executeAction(action("First"));
    loop.advance(1s);
    controller.executeAction(action("Second"));
    loop.advance(10s);
    std::vector<std::string> order;
    for (const auto& r : received) order.push_back(r.what + "@" + std::to_string(int(r.at)));
    EXPECT_EQ(order, (std::vector<std::string>{"started First@0", "started Second@1", "response@3",
                                               "response@4"}));
}

TEST_F(ActionExecutionTest, NothingIsPostedOnceTheControllerIsGone) {
    resolver.modelDelay = 5s;
    {
        // Destroyed at 1 s while the answer is due at 5 s; after that, nothing more reaches the
        // observers or the callbacks.
        ActionExecutionController shortLived{{loop, notifications, &resolver, &retrieval}};
        shortLived.executeAction(action("Ask"));
        loop.advance(1s);
    }
    // Drops the start event recorded at 0 s, so that only later posts are checked.
    received.clear();
    loop.advance(60s);
    EXPECT_TRUE(received.empty());
}

TEST(ActionFallbacks, TheWordsOfTheActionChooseTheText) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"Ask about their budget",      kAskRow},
        {"Learn more",                  kAskRow},
        {"Discuss partnership options", kDiscussRow},
        {"Explore collaboration",       kDiscussRow},
        {"Build a partnership",         kPartnerRow},
        {"Define ROI",                  kListenRow},
        {"Review the task list",        kAskRow},
    };
    // clang-format on
    for (const auto& [text, expected] : cases) {
        // "Discuss partnership options" gets the discuss row, not the partner row, so the discuss
        // words are matched ahead of partnership.
        EXPECT_EQ(ActionExecutionController::fallbackText(action(text), true), expected) << text;
        // With false, every action gets the rapport text, whatever its words.
        EXPECT_EQ(ActionExecutionController::fallbackText(action(text), false), kRapport) << text;
    }
}

// Every occurrence of the action text is removed first, then an icon at the start along with the
// spaces around it; other whitespace stays, as the untouched third case and the double space in
// the fourth show. For example, "Define ROI ➡️ Return on investment" first loses "Define ROI",
// which leaves " ➡️ Return on investment", and then the leading icon goes. An icon in the middle
// of the text is kept.
TEST(ActionAnswers, CleaningDropsTheEchoedActionThenItsIcon) {
    struct Case {
        const char* text;
        const char* icon;
        const char* answer;
        const char* shown;
    };
    // clang-format off
    const Case cases[] = {
        {"Ask about budget", "🎯", "🎯 Ask about budget: Find out their range.", ": Find out their range."},
        {"Ask about budget", "🎯", "Ask about budget",                          ""},
        {"Ask about budget", "🎯", "  Find out their range.\n",                 "  Find out their range.\n"},
        {"Ask about budget", "🎯", "🎯 Find out. Ask about budget again",       "Find out.  again"},
        {"Define ROI",       "➡️", "➡️ Return on investment",                  "Return on investment"},
        {"Define ROI",       "➡️", "Return ➡️ on investment",                  "Return ➡️ on investment"},
        {"Define ROI",       "➡️", "Define ROI ➡️ Return on investment",       "Return on investment"},
        {"Ask",              "🎯", "**Ask** them *now*",                         "**** them *now*"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(ActionExecutionController::cleanAnswer(c.answer, action(c.text, c.icon)), c.shown)
            << c.answer;
    }
}

TEST(ActionAnswers, TheContextRefreshesTheSummaryAndReplacesThePhases) {
    ActionContext context;
    context.contextSummary.totalSegments = 4;
    context.contextSummary.participantCount = 2;
    context.participantContributions = {{"Ann", {segment("a"), segment("b")}},
                                        {"You", {segment("c")}}};
    context.topicDiscussions = {{"pricing", {segment("d")}}};
    std::vector<std::string> summary{"old"};
    ConversationPhases phases{{"Discussion Topics", {"budget"}}};
    // The summary is replaced, not appended to, so "old" is gone; the phases are likewise replaced
    // by Participants and Topics Discussed.
    updateFromActionContext(context, summary, phases);
    EXPECT_EQ(summary, (std::vector<std::string>{"Analyzed 4 conversation segments",
                                                 "Active participants: 2"}));
    EXPECT_EQ(phases,
              (ConversationPhases{
                  {"Participants", {"Ann contributed 2 segments", "You contributed 1 segments"}},
                  {"Topics Discussed", {"Discussed pricing (1 mentions)"}}}));

    ActionContext empty;
    // An empty context leaves both the summary and the phases at their previous sizes.
    updateFromActionContext(empty, summary, phases);
    EXPECT_EQ(summary.size(), 2U);
    EXPECT_EQ(phases.size(), 2U);
}

TEST(ActionAnswers, TheFooterSaysWhenTheTextIsAnOfflineSuggestion) {
    ManualMainLoop loop;
    TipModel answer = TipModel::make("An answer", TipModel::TipType::insight, loop.clock());
    answer.source = "Contextual AI";
    TipModel fallback = TipModel::make(kRapport, TipModel::TipType::suggestion, loop.clock());
    fallback.source = "Smart Coaching";
    EXPECT_EQ(actionResponseFooter(answer), "Generated from conversation context");
    EXPECT_EQ(actionResponseFooter(std::nullopt), "Generated from conversation context");
    // Only the fallback's footer differs; a real answer and no answer at all share the context
    // footer.
    EXPECT_NE(actionResponseFooter(fallback), "Generated from conversation context");
    EXPECT_TRUE(actionResponseFooter(fallback).starts_with("Offline suggestion"));
}

}  // namespace
}  // namespace velko::test
