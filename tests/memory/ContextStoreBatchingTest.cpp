/*
 * Tests how queued text segments are batched for one model call each. Full batches of five run at
 * once, and a remainder waits for a 15 s timer. A batch publishes the model's summary with its
 * analysis, or fallback bullets built from its words when the model fails. Nothing is published
 * when the user signs out or the session ends while the batch is still being summarised. Ending a
 * session flushes what is still queued as one stored final batch, and the end completes only once
 * that store has finished.
 */
#include "ContextStoreFixture.h"
#include "accounts/AccountNotifications.h"
#include "memory/FallbackSummary.h"
#include "support/WorkGate.h"

namespace velko::test {
namespace {

class BatchingTest : public ContextStoreTest {
protected:
    BatchingTest() {
        store();
        signIn();
        // Every test here starts from one stored segment spoken by "You".
        storage.sessionAnswer.set(
            std::vector{segmentAt("s1", "we talked about the budget", now(), "You")});
    }
    // Queues count texts named "text 0", "text 1", and so on.
    void queue(int count) {
        for (int i = 0; i < count; ++i) store().addPendingSegment("text " + std::to_string(i));
    }
};

TEST_F(BatchingTest, FullBatchesRunAtOnceAndTheRestWaitsFifteenSeconds) {
    struct Case {
        int pending;
        std::size_t batches;
        bool timer;
    };
    // 52 pending texts give 10 immediate batches and leave 2 on a timer; 50 texts leave nothing,
    // so no timer is set. The log is cleared because the counts would otherwise add up across
    // cases.
    for (const Case c : {Case{52, 10, true}, Case{50, 10, false}}) {
        log.clear();
        queue(c.pending);
        store().startBatchTimer(false);
        loop.runUntilIdle();
        EXPECT_EQ(log.count("🔄 [BATCH] Processing 5 segments in single API call"), c.batches);
        EXPECT_EQ(store().hasBatchTimer(), c.timer) << c.pending;
        EXPECT_EQ(store().pendingSegmentCount(), c.pending % 5u);
        // After 15 s the remaining 2 texts go out as one batch.
        advance(seconds(15));
        EXPECT_EQ(store().pendingSegmentCount(), 0u);
        EXPECT_EQ(log.count("🔄 [BATCH] Processing 2 segments in single API call"),
                  c.timer ? 1u : 0u);
    }
}

TEST_F(BatchingTest, BatchPublishesTheSummaryAndItsAnalysis) {
    std::vector<ConversationAnalysis> updates;
    store().onConversationUpdate = [&](const ConversationAnalysis& a) { updates.push_back(a); };
    store().addPendingSegment("can we see the demo?");
    store().processPendingBatch();
    loop.runUntilIdle();
    EXPECT_EQ(store().currentConversationSummary().get(), "• The summary");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].conversationStage, ConversationStage::presentation);
    EXPECT_EQ(updates[0].keyTopics, std::vector<std::string>{"demo"});
}

TEST_F(BatchingTest, FailedSummaryPublishesTheFallbackBullets) {
    summaryFails = true;
    store().addPendingSegment("Can we talk pricing?");
    store().processPendingBatch();
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("❌ [BATCH] Batched analysis failed: model unavailable"));
    // The fallback here counts 0 participants; its 4 words, topic and single question mark come
    // from the batched text.
    EXPECT_EQ(store().currentConversationSummary().get(),
              "• Active discussion with 0 participants (4 words)\n• Key topics: pricing\n"
              "• 1 question raised in discussion");
}

// A batch still being summarised when its user leaves, or its session ends, publishes nothing of
// it, neither the model's summary nor, when the model fails, the fallback built from its words.
TEST_F(BatchingTest, ABatchUnderWayWhenTheUserLeavesOrTheSessionEndsPublishesNothing) {
    struct Ending {
        std::string name;
        std::function<void()> end;
        std::string dropped;
    };
    const std::vector<Ending> endings{
        {"signed out", [this] { notifications.post(AccountNotifications::userDidSignOut); },
         "🧹 [CONTEXT STORE] Dropped an analysis of the user who left"},
        {"session ended", [this] { store().endConversationSession(); },
         "🧹 [CONTEXT STORE] Dropped an analysis of an ended session"},
        {"new session", [this] { store().startNewConversationSession(); },
         "🧹 [CONTEXT STORE] Dropped an analysis of an ended session"},
    };
    // The model's summary and the fallback are both checked against each ending. The loop signs in
    // again each time, because one ending signs the user out.
    for (const auto& [ending, end, dropped] : endings) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(ending + (fails ? ", fallback" : ", summary"));
            signIn();
            store().startNewConversationSession();
            loop.runUntilIdle();
            log.clear();
            summaryFails = fails;
            int updates = 0;
            store().onConversationUpdate = [&](const ConversationAnalysis&) { ++updates; };
            summaryHeld = true;
            summaryAsked = false;
            store().addPendingSegment("Can we talk pricing?");
            store().processPendingBatch();
            ASSERT_TRUE(loop.runUntil([&] { return summaryAsked.load(); }));

            end();
            loop.runUntilIdle();
            releaseSummary();
            // Waits until the store has no work left, so a late publish would already have
            // happened.
            ASSERT_TRUE(loop.runUntil([&] { return store().activeTaskCount() == 0; }));
            loop.runUntilIdle();
            EXPECT_EQ(store().currentConversationSummary().get(), "");
            EXPECT_FALSE(store().lastGeneratedSummary());
            EXPECT_EQ(updates, 0);
            EXPECT_TRUE(log.contains(dropped));
        }
    }
}

TEST(FallbackSummary, Bullets) {
    // An empty list gives the no-activity line whatever the participant count.
    EXPECT_EQ(buildFallbackSummary({}, 3), "No conversation activity");
    EXPECT_EQ(buildFallbackSummary({"Can we talk pricing?"}, 1),
              "• Active discussion with 1 participant (4 words)\n• Key topics: pricing\n"
              "• 1 question raised in discussion");
    // The double space adds no word, giving 2 + 3 = 5 words. Each question mark counts, so one
    // text yields 2 questions. With no topic found, the topics line is left out.
    EXPECT_EQ(buildFallbackSummary({"ok  then", "why? how?"}, 2),
              "• Active discussion with 2 participants (5 words)\n"
              "• 2 questions raised in discussion");
}

TEST_F(BatchingTest, SessionEndFlushesPendingTextsAsAFinalBatch) {
    // The session is captured before the end, which clears it.
    const auto session = store().currentOrNewSession()->session;
    store().addPendingSegment("first words");
    store().addPendingSegment("last words");
    store().endConversationSession();
    loop.runUntilIdle();
    const auto calls = stored();
    ASSERT_EQ(calls.size(), 1u);
    // The queued texts are joined with one space into a single stored segment.
    EXPECT_EQ(calls[0].text, "first words last words");
    EXPECT_EQ(calls[0].metadata,
              (SegmentMetadata{{"segment_type", "final_batch"}, {"session_id", session.id}}));
}

// The end stores what was still queued before it lets the session go: nothing said in a session
// is stored after its end, where it would open or join the next one.
TEST_F(BatchingTest, TheSessionEndsOnlyOnceItsFinalBatchIsStored) {
    WorkGate gate;
    // The store call blocks at the gate until it is opened; waitForArrivals(1) waits for that call
    // to reach it.
    storage.beforeStore = [&](const SegmentMetadata&) { gate.pass(); };
    const auto session = store().currentOrNewSession()->session;
    store().addPendingSegment("last words");
    store().endConversationSession();
    gate.waitForArrivals(1);
    loop.runUntilIdle();
    // While the final batch is blocked, the session is neither ended in storage nor cleared from
    // the store, and the end has not logged.
    EXPECT_TRUE(storage.endedSessions.get().empty());
    const auto current = store().currentSession();
    EXPECT_EQ(current ? current->id : "none", session.id);
    EXPECT_FALSE(log.contains("Ended conversation session with cleanup"));

    gate.open();
    loop.runUntilIdle();
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(storage.endedSessions.get(), std::vector<std::string>{session.id});
    // Once the store finishes, the session is ended and no current session remains.
    EXPECT_FALSE(store().currentSession());
    EXPECT_TRUE(log.contains("🎯 [CONTEXT STORE] Ended conversation session with cleanup"));
}

}  // namespace
}  // namespace velko::test
