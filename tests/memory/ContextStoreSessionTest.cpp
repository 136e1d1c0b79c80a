/*
 * Tests the store's session lifecycle and what it publishes for the panels. A fresh store, racing
 * first lookups and a replacement by a new session are each checked. Ending stops analysis and
 * sweeps storage, a shutdown lets no new session start, and a repeated end sweeps once. Leaving
 * the account returns the published state to a fresh one, and cleanup cancels tracked tasks and
 * timers. `publishedState` joins every published value into one line, so a whole state compares in
 * a single assertion.
 */
#include <set>
#include <thread>

#include "ContextStoreFixture.h"
#include "support/AccountEvents.h"
#include "support/WorkGate.h"

namespace velko::test {
namespace {

using SessionTest = ContextStoreTest;

// What the store publishes for the panels, in one line.
std::string publishedState(const ConversationContextStore& store) {
    // Each value is read through its `get()`, the same read the panels make, so this line matches
    // what they would show.
    std::string line = "summary '" + store.currentConversationSummary().get() + "', stage " +
                       caseName(store.conversationStage().get()) + ", analysing " +
                       (store.isAnalyzing().get() ? "yes" : "no") + ", participants";
    for (const auto& name : store.activeParticipantList().get()) line += " " + name;
    line += ", topics";
    for (const auto& topic : store.conversationTopics().get()) line += " " + topic;
    line += ", current topics " + std::to_string(store.currentTopics().get().size()) +
            ", entities " + std::to_string(store.currentEntities().get().size());
    return line;
}

TEST_F(SessionTest, FreshStoreShowsDiscoveryAndNothingElse) {
    auto& subject = store();
    EXPECT_EQ(subject.currentConversationStage(), ConversationStage::discovery);
    EXPECT_EQ(subject.currentConversationSummary().get(), "");
    EXPECT_TRUE(subject.activeParticipants().empty());
    EXPECT_FALSE(subject.currentSession());
    EXPECT_TRUE(
        log.contains("🎯 [CONTEXT STORE] Initialized context-first conversation intelligence"));
}

TEST_F(SessionTest, RacingFirstLookupsShareOneSession) {
    auto& subject = store();
    std::vector<std::thread> threads;
    std::vector<std::optional<ConversationSessionSource::Lookup>> lookups(8);
    // Eight threads race on a store with no session. Exactly one may report starting one, and all
    // must get its id.
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        threads.emplace_back([&, i] { lookups[i] = subject.currentOrNewSession(); });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> ids;
    int started = 0;
    for (const auto& lookup : lookups) {
        ASSERT_TRUE(lookup);
        ids.insert(lookup->session.id);
        started += lookup->started ? 1 : 0;
    }
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(log.count("Started new conversation session: "), 1u);
}

TEST_F(SessionTest, NewSessionReplacesAtOnceAndClearsTheSummaryOnTheMainLoop) {
    auto& subject = store();
    const auto first = subject.startNewConversationSession();
    // The first start's clear is posted to the main loop. Running it here keeps it from wiping the
    // summary published next.
    loop.runUntilIdle();
    subject.publishSummary("• old summary", ConversationStage::closing, subject.currentAccount());
    const auto second = subject.startNewConversationSession();
    EXPECT_NE(first.id, second.id);
    // 36 characters is the length of a textual UUID.
    EXPECT_EQ(second.id.size(), 36u);
    EXPECT_EQ(subject.currentSession()->id, second.id);
    EXPECT_EQ(subject.currentSessionStartTime(), now());
    // The id and start time change at once, but the summary clear is posted, so the old summary
    // remains until the loop runs.
    EXPECT_EQ(subject.currentConversationSummary().get(), "• old summary");
    loop.runUntilIdle();
    EXPECT_EQ(subject.currentConversationSummary().get(), "");
    EXPECT_EQ(caches->currentScope().sessionId, second.id);
}

TEST_F(SessionTest, EndingStopsTheCycleSweepsAndNextLookupStartsAnother) {
    auto& subject = store();
    const auto first = subject.currentOrNewSession()->session;
    // The analysis is started so the end can be seen stopping it.
    subject.startContextualAnalysis();
    subject.endConversationSession();
    loop.runUntilIdle();
    EXPECT_FALSE(subject.currentSession());
    EXPECT_FALSE(subject.isAnalyzing().get());
    EXPECT_EQ(storage.endedSessions.get(), std::vector<std::string>{first.id});
    EXPECT_TRUE(log.contains("🎯 [CONTEXT STORE] Ended conversation session with cleanup"));
    const auto next = subject.currentOrNewSession();
    EXPECT_TRUE(next->started);
    EXPECT_NE(next->session.id, first.id);
}

// Words still on their way to the store when the process quits were said in the session the
// shut-down ends: they join it instead of opening another one.
TEST_F(SessionTest, AfterTheShutdownBeginsNoSessionStarts) {
    auto& subject = store();
    const auto first = subject.currentOrNewSession()->session;
    // Once the shutdown has begun, the end leaves no room for a new session.
    subject.beginShutdown();
    subject.endConversationSession();
    loop.runUntilIdle();
    EXPECT_FALSE(subject.currentSession());
    EXPECT_EQ(storage.endedSessions.get(), std::vector<std::string>{first.id});

    // A lookup after the end returns the ended session with `started` false, so late words are
    // stored under it.
    const auto late = subject.currentOrNewSession();
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->started);
    EXPECT_EQ(late->session.id, first.id);
    EXPECT_EQ(log.count("Started new conversation session: "), 1u);
}

// At a quit the listening's stop and the shut-down each ask for the session's end, the second
// while the first is still storing: the session is ended once, and what came between the two is
// stored in it.
TEST_F(SessionTest, AnEndAskedForAgainBeforeItLandsEndsTheSessionOnce) {
    WorkGate gate;
    // Every store waits at the gate, so the first end is held while its segment is being stored.
    storage.beforeStore = [&](const SegmentMetadata&) { gate.pass(); };
    auto& subject = store();
    const auto session = subject.currentOrNewSession()->session;
    subject.addPendingSegment("first words");
    subject.endConversationSession();
    // The second end is asked for only once the first store is known to be held.
    gate.waitForArrivals(1);
    subject.addPendingSegment("last words");
    subject.endConversationSession();
    gate.open();
    loop.runUntilIdle();

    EXPECT_EQ(storage.endedSessions.get(), std::vector<std::string>{session.id});
    EXPECT_EQ(log.count("Ended conversation session with cleanup"), 1u);
    EXPECT_FALSE(subject.currentSession());
    const auto calls = stored();
    // Two stores, first and last words. The last carries the ended session's id, not a new one.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].text, "last words");
    EXPECT_EQ(calls[1].metadata.at("session_id"), session.id);
}

// Leaving the account in any way ends the user's session at once: the next user starts afresh.
TEST_F(SessionTest, LeavingTheAccountEndsTheSessionAndForgetsTheUsersConversation) {
    const std::string fresh = publishedState(store());
    for (const char* leaving : {"UserDidSignOut", "SessionExpired", "AccountWasDeleted"}) {
        SCOPED_TRACE(leaving);
        signIn();
        // The fake storage asks for no session, as the client would: start it here.
        const std::string session = store().startNewConversationSession().id;
        // Storing, analysis and a summary give leaving the account something to clear in each
        // published value.
        say("our walk-away price is ninety thousand");
        store().startContextualAnalysis();
        store().publishSummary("• walk-away price", ConversationStage::closing,
                               store().currentAccount());
        loop.runUntilIdle();

        postAccountEnded(notifications, leaving);
        loop.runUntilIdle();
        EXPECT_FALSE(store().currentSession());
        // The last stored segment is forgotten, which keeps the next user's words from being
        // merged into it, as checked below.
        EXPECT_FALSE(store().lastStoredSegment());
        EXPECT_FALSE(store().isAnalyzing().get());
        EXPECT_EQ(publishedState(store()), fresh);
        EXPECT_EQ(storage.endedSessions.get().back(), session);

        signIn("user-2");
        say("what would the price be for us");
        EXPECT_NE(store().currentOrNewSession()->session.id, session);
        EXPECT_FALSE(stored().back().replaced) << "not merged into the last user's segment";
    }
}

TEST_F(SessionTest, EndingWithoutSessionSkipsTheSweep) {
    // With no session the end still stops analysis and logs, but asks storage for no sweep.
    store().endConversationSession();
    loop.runUntilIdle();
    EXPECT_TRUE(storage.endedSessions.get().empty());
    EXPECT_TRUE(log.contains("Stopped contextual analysis"));
    EXPECT_TRUE(log.contains("Ended conversation session with cleanup"));
}

TEST_F(SessionTest, CleanupCancelsTrackedTasksAndTimers) {
    auto& subject = store();
    std::atomic<bool> ran{false};
    std::atomic<bool> release{false};
    // The task waits until released or cancelled, and `ran` records only an uncancelled finish.
    subject.trackTask([&](const CancellationToken& token) {
        loop.clock().waitUntil(
            Clock::never(), [&] { return release.load(); }, token);
        ran = !token.isCancelled();
    });
    const auto timersBefore = loop.pendingTimerCount();
    subject.startContextualAnalysis();
    // Starting the analysis adds exactly one timer, the one cleanup must cancel.
    EXPECT_EQ(loop.pendingTimerCount(), timersBefore + 1);
    EXPECT_EQ(subject.activeTaskCount(), 1u);
    subject.cleanup();
    EXPECT_EQ(subject.activeTaskCount(), 0u);
    EXPECT_EQ(loop.pendingTimerCount(), timersBefore);
    // The loop runs after cleanup to show that nothing resumes: the task's wait ends through
    // cancellation, so `ran` stays false.
    loop.runUntilIdle();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velko::test
