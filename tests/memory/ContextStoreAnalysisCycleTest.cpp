/*
 * Drives the store's periodic contextual analysis on a virtual clock. In these tests a tick fires
 * every 8 s after startContextualAnalysis, asks the engines for actions and the model for a
 * summary, and publishes the summary, participants, topics and actions. The tests pin down when a
 * tick asks nothing: silence, a request still under way, or a back-off after failures. They also
 * pin down which results are dropped: those that finish after their user signed out or their
 * session ended. The fixture counts every delivery to the contextual-actions subscription by the
 * number of actions it carries.
 */
#include "ContextStoreFixture.h"
#include "accounts/AccountNotifications.h"
#include "insight/InsightNotifications.h"

namespace velko::test {
namespace {

class AnalysisCycleTest : public ContextStoreTest {
protected:
    AnalysisCycleTest() {
        store();
        signIn();
        // Only the size of each delivered batch is recorded; the subscription handle is kept so
        // deliveries keep arriving for the fixture's lifetime.
        delivering = store().contextualActions().subscribe(
            [this](const std::vector<ContextualAction>& a) { deliveries.push_back(a.size()); });
    }
    std::vector<std::size_t> deliveries;
    Subscription delivering;
};

TEST_F(AnalysisCycleTest, FirstTickComesEightSecondsAfterTheStart) {
    store().startContextualAnalysis();
    EXPECT_TRUE(store().isAnalyzing().get());
    EXPECT_TRUE(store().currentSessionStartTime());
    // 7.9 s is still short of the first tick, and the next 0.1 s reaches it.
    advance(seconds(7.9));
    EXPECT_EQ(fakeEngines.actionRequests, 0);
    advance(seconds(0.1));
    EXPECT_EQ(fakeEngines.actionRequests, 1);
    // A new segment gives the second tick something to analyse; a silent tick makes no action
    // request (see the next test).
    say("and what about the budget");
    advance(seconds(8));
    EXPECT_EQ(fakeEngines.actionRequests, 2);
    EXPECT_EQ(log.count("8-second timer fired - triggering analysis"), 2u);
}

// Each summary is a paid model call: silence after the last segment asks nothing more, and the
// panel keeps what the last analysis found.
TEST_F(AnalysisCycleTest, SilenceAfterTheLastSegmentSendsNoFurtherSummary) {
    store().startContextualAnalysis();
    say("let us look at the budget");
    advance(seconds(8));
    ASSERT_EQ(summaryCalls, 1);
    ASSERT_EQ(deliveries.size(), 1u);

    // Changing the model's answer lets the check below tell whether any summary was fetched during
    // the silence.
    summaryText.set("• A summary nobody asked for");
    advance(seconds(120));
    EXPECT_EQ(summaryCalls, 1);
    EXPECT_EQ(fakeEngines.actionRequests, 1);
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(store().currentConversationSummary().get(), "• The summary");
    // 120 s of silence is 15 ticks of 8 s, each skipped with this line.
    EXPECT_EQ(log.count("🔍 [CONTEXT STORE] No new segments since the last analysis - keeping the "
                        "last result"),
              15u);

    say("the timeline matters more to us");
    advance(seconds(8));
    EXPECT_EQ(summaryCalls, 2);
    EXPECT_EQ(store().currentConversationSummary().get(), "• A summary nobody asked for");
}

TEST_F(AnalysisCycleTest, EmptyConversationNeedsNoModel) {
    // With no stored segments the placeholder summary, the default topic and an empty delivery are
    // published without a model call.
    storage.sessionAnswer.set(std::vector<ConversationSegment>{});
    store().startContextualAnalysis();
    advance(seconds(8));
    EXPECT_EQ(summaryCalls, 0);
    EXPECT_EQ(store().currentConversationSummary().get(), "No recent conversation activity");
    EXPECT_EQ(store().conversationTopics().get(), std::vector<std::string>{"conversation"});
    EXPECT_TRUE(store().activeParticipants().empty());
    EXPECT_EQ(deliveries, std::vector<std::size_t>{0});
}

TEST_F(AnalysisCycleTest, TickPublishesSummaryParticipantsAndActions) {
    // Participants come out as "You" and "Speaker" in order of appearance; the "unknown" label and
    // the segment given no speaker are left out.
    storage.sessionAnswer.set(
        std::vector{segmentAt("a", "let us look at the budget", now(), "You"),
                    segmentAt("b", "the budget is tight this year", now(), "unknown"),
                    segmentAt("c", "we can stretch it a little", now(), "Speaker"),
                    segmentAt("d", "what about the timeline then", now())});
    fakeEngines.actions.set({ContextualAction{}, ContextualAction{}});
    fakeEngines.topicWords.set({"budget"});
    summaryText.set("• Budget is tight");
    std::vector<ConversationAnalysis> updates;
    store().onConversationUpdate = [&](const ConversationAnalysis& a) { updates.push_back(a); };
    store().startContextualAnalysis();
    advance(seconds(8));
    EXPECT_EQ(summaryCalls, 1);
    EXPECT_EQ(store().currentConversationSummary().get(), "• Budget is tight");
    EXPECT_EQ(store().activeParticipants(), (std::vector<std::string>{"You", "Speaker"}));
    EXPECT_EQ(store().conversationTopics().get(), std::vector<std::string>{"budget"});
    EXPECT_EQ(deliveries, std::vector<std::size_t>{2});
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].keyTopics, std::vector<std::string>{"budget"});
}

TEST_F(AnalysisCycleTest, FailedModelCallKeepsTheLastState) {
    storage.sessionAnswer.set(
        std::vector{segmentAt("a", "let us look at the budget", now(), "You")});
    store().startContextualAnalysis();
    advance(seconds(8));
    ASSERT_EQ(store().currentConversationSummary().get(), "• The summary");
    // From here the model fails: summary, participants and deliveries stay as the first tick left
    // them.
    summaryFails = true;
    say("the budget is tight this year");
    advance(seconds(8));
    EXPECT_EQ(store().currentConversationSummary().get(), "• The summary");
    EXPECT_EQ(store().activeParticipants(), std::vector<std::string>{"You"});
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(
        log.contains("❌ [MEETING] Analysis failed: model unavailable - keeping last state"));
    EXPECT_TRUE(log.contains("🔄 [CONTEXT STORE] Maintaining last successful state after error"));
}

// While the model fails, each failure doubles the wait for the next summary request (on the
// analysis clock, up to eight intervals); the first answer brings the 8 s cycle back.
TEST_F(AnalysisCycleTest, SummaryRequestsBackOffWhileTheModelFails) {
    struct Case {
        int failures;
        double secondsToTheNextRequest;
    };
    // clang-format off
    const Case cases[] = {{1, 8}, {2, 16}, {3, 32}, {4, 64}, {5, 64}, {6, 64}};
    // clang-format on
    summaryFails = true;
    store().startContextualAnalysis();
    say("let us look at the budget");
    advance(seconds(8));
    ASSERT_EQ(summaryCalls, 1);
    // Each retry after a failure is sent without any new speech. For each step, the first advance
    // stops just short of the expected wait and the second reaches it. Example: after 2 failures
    // the wait is 16 s, so there is no call after 8 s and one call after 16 s.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        EXPECT_EQ(ContextAnalysisCycle::backoffIntervals(c.failures) * 8,
                  c.secondsToTheNextRequest);
        advance(seconds(c.secondsToTheNextRequest - 8));
        EXPECT_EQ(summaryCalls, c.failures) << "asked again too soon";
        advance(seconds(8));
        EXPECT_EQ(summaryCalls, c.failures + 1) << "not asked again after the wait";
    }
    EXPECT_TRUE(log.contains(
        "⏳ [CONTEXT STORE] Waiting after 6 failed analyses before asking the model again"));

    // It answers again: the next request waits the longest back-off once more, then the cycle
    // asks every 8 s as before.
    summaryFails = false;
    // The last failure set a 64 s wait, so the answering request comes only after it.
    advance(seconds(64));
    ASSERT_EQ(store().currentConversationSummary().get(), "• The summary");
    const int answered = summaryCalls;
    say("the budget is tight this year");
    advance(seconds(8));
    EXPECT_EQ(summaryCalls, answered + 1);
}

// A slow model is not asked again while it is still answering: ticks meanwhile send nothing,
// and the next tick after its answer asks about what was said since.
TEST_F(AnalysisCycleTest, ASlowSummaryIsNeverOverlappedByTheNextTick) {
    // A held summary gets no answer until releaseSummary(); summaryAsked turns true once the
    // request has reached the model.
    summaryHeld = true;
    store().startContextualAnalysis();
    say("let us look at the budget");
    advance(seconds(8));
    ASSERT_TRUE(loop.runUntil([&] { return summaryAsked.load(); }));
    for (const char* words : {"the budget is tight", "what about the timeline", "and support"}) {
        say(words);
        advance(seconds(8));
    }
    EXPECT_EQ(summaryCalls, 1);
    // Each of the three ticks during the hold logs this line instead of asking again.
    EXPECT_EQ(
        log.count("⏳ [CONTEXT STORE] The last analysis is still under way - not asking again"), 3u);

    releaseSummary();
    ASSERT_TRUE(loop.runUntil([&] { return deliveries.size() == 1; }));
    // The segments said during the hold are still new to this tick, so it asks a second time.
    advance(seconds(8));
    EXPECT_EQ(summaryCalls, 2);
}

// The user leaves while the model is still answering for their call: the participants, topics,
// actions and update of that analysis are theirs, and are not published once they have gone.
TEST_F(AnalysisCycleTest, AnAnalysisUnderWayWhenTheUserLeavesPublishesNothing) {
    storage.sessionAnswer.set(std::vector{
        segmentAt("a", "our walk-away price is ninety thousand", now(), "Participant")});
    fakeEngines.actions.set({ContextualAction{}});
    fakeEngines.topicWords.set({"price"});
    int updates = 0;
    store().onConversationUpdate = [&](const ConversationAnalysis&) { ++updates; };
    summaryHeld = true;
    store().startContextualAnalysis();
    advance(seconds(8));
    ASSERT_TRUE(loop.runUntil([&] { return summaryAsked.load(); }));

    // The sign-out is handled on the loop before the answer is released, so the answer arrives for
    // a user who has already left.
    notifications.post(AccountNotifications::userDidSignOut);
    loop.runUntilIdle();
    releaseSummary();
    // Waits for the analysis to report completion, then drains the loop so that anything it would
    // publish happens before the checks.
    ASSERT_TRUE(loop.runUntil([&] { return log.contains("Both pipelines complete"); }));
    loop.runUntilIdle();
    EXPECT_TRUE(store().activeParticipants().empty());
    EXPECT_TRUE(store().conversationTopics().get().empty());
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(updates, 0);
    EXPECT_TRUE(log.contains("🧹 [CONTEXT STORE] Dropped an analysis of the user who left"));
    // Nor is their summary kept for whoever signs in next.
    EXPECT_EQ(store().currentConversationSummary().get(), "");
    EXPECT_FALSE(store().lastGeneratedSummary());

    // The next user's own summary still is.
    signIn("user-2");
    summaryText.set("• Ben asks about onboarding");
    store().startContextualAnalysis();
    say("how long does onboarding take");
    advance(seconds(8));
    EXPECT_EQ(store().currentConversationSummary().get(), "• Ben asks about onboarding");
    EXPECT_EQ(store().lastGeneratedSummary(), "• Ben asks about onboarding");
    EXPECT_EQ(updates, 1);
}

// The same user goes on to another conversation while the model still answers for the last one:
// what that analysis found belongs to the session that is over, not to the next one.
TEST_F(AnalysisCycleTest, AnAnalysisUnderWayWhenItsSessionEndsIsNotShownInTheNext) {
    // Each ending is run from a fresh session; the loop resets the counters and the hold flags
    // before every case.
    const std::vector<std::pair<std::string, std::function<void()>>> endings{
        // Stop, then Listen: the next store or read starts the next session.
        {"ended, then another",
         [this] {
             store().endConversationSession();
             loop.runUntilIdle();
             store().currentOrNewSession();
         }},
        {"replaced by another", [this] { store().startNewConversationSession(); }},
        // Listen again without a stop: the analysis starts afresh in the same store session.
        {"analysis started afresh", [this] { store().startSession(); }},
    };
    int updates = 0;
    store().onConversationUpdate = [&](const ConversationAnalysis&) { ++updates; };
    fakeEngines.actions.set({ContextualAction{}});
    fakeEngines.topicWords.set({"price", "onboarding"});
    for (const auto& [ending, endSession] : endings) {
        SCOPED_TRACE(ending);
        store().startNewConversationSession();
        storage.sessionAnswer.set(std::vector{
            segmentAt("a", "our walk-away price is ninety thousand", now(), "Participant")});
        summaryText.set("• Walk-away price of ninety thousand");
        updates = 0;
        deliveries.clear();
        summaryHeld = true;
        // Cleared so the wait below needs this case's request, not the flag left over from the
        // previous case.
        summaryAsked = false;
        store().startContextualAnalysis();
        advance(seconds(8));
        ASSERT_TRUE(loop.runUntil([&] { return summaryAsked.load(); }));
        // Taken before the ending, so the wait below needs this case's completion rather than an
        // earlier one.
        const auto completed = log.count("Both pipelines complete");

        endSession();
        loop.runUntilIdle();
        releaseSummary();
        ASSERT_TRUE(
            loop.runUntil([&] { return log.count("Both pipelines complete") > completed; }));
        loop.runUntilIdle();
        EXPECT_EQ(store().currentConversationSummary().get(), "");
        EXPECT_FALSE(store().lastGeneratedSummary());
        EXPECT_TRUE(store().activeParticipants().empty());
        EXPECT_TRUE(store().conversationTopics().get().empty());
        EXPECT_TRUE(deliveries.empty());
        EXPECT_EQ(updates, 0);
        EXPECT_TRUE(log.contains("🧹 [CONTEXT STORE] Dropped an analysis of an ended session"));

        // The next session's own analysis is shown.
        storage.sessionAnswer.set(
            std::vector{segmentAt("b", "how long does onboarding take", now(), "You")});
        summaryText.set("• Onboarding time");
        say("how long does onboarding take");
        store().startContextualAnalysis();
        advance(seconds(8));
        EXPECT_EQ(store().currentConversationSummary().get(), "• Onboarding time");
        EXPECT_EQ(store().lastGeneratedSummary(), "• Onboarding time");
        EXPECT_EQ(store().activeParticipants(), std::vector<std::string>{"You"});
        // Only "onboarding" is expected, which shows no topic from the dropped price conversation
        // carried over.
        EXPECT_EQ(store().conversationTopics().get(), std::vector<std::string>{"onboarding"});
        EXPECT_EQ(updates, 1);
        // Stopped so this case's cycle does not keep ticking into the next case.
        store().stopContextualAnalysis();
    }
}

TEST_F(AnalysisCycleTest, StartFromAWorkerStillTicksOnTheMainLoop) {
    auto& subject = store();
    // The start call runs on a worker and .get() waits for it; the ticks still follow the main
    // loop's virtual clock.
    pool.run([&subject] { subject.startContextualAnalysis(); }).get();
    advance(seconds(8));
    EXPECT_EQ(fakeEngines.actionRequests, 1);
}

TEST_F(AnalysisCycleTest, StopAndRestartKeepTheSession) {
    store().startContextualAnalysis();
    const auto start = store().currentSessionStartTime();
    advance(seconds(8));
    store().stopContextualAnalysis();
    // Two tick periods pass after the stop without any request.
    advance(seconds(16));
    EXPECT_EQ(fakeEngines.actionRequests, 1);
    store().startContextualAnalysis();
    // Restarting keeps the original session start time.
    EXPECT_EQ(store().currentSessionStartTime(), start);
    EXPECT_EQ(store().currentConversationSummary().get(), "No recent conversation activity");
}

TEST_F(AnalysisCycleTest, EachSubscriberGetsTheCyclesActionsUntilItsSubscriptionEnds) {
    std::size_t posted = 0;
    auto token = notifications.observe(contextualActionsUpdate, loop,
                                       [&](const ContextualActionBatch&) { ++posted; });
    std::size_t received = 0;
    auto panel = store().contextualActions().subscribe(
        [&](const std::vector<ContextualAction>&) { ++received; });
    store().startContextualAnalysis();
    advance(seconds(8));
    panel.reset();
    say("and what about the budget");
    advance(seconds(8));
    // The panel hears only the first tick, because its subscription was reset before the second
    // tick. The fixture's own subscription hears both ticks, and each carries no actions.
    EXPECT_EQ(received, 1U);
    EXPECT_EQ(deliveries, (std::vector<std::size_t>{0, 0}));
    // The panel takes them itself: the cycle posts nothing on the bus.
    EXPECT_EQ(posted, 0U);
}

}  // namespace
}  // namespace velko::test
