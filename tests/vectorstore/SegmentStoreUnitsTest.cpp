/*
 * Tests two pieces that need no server. InMemorySegmentStore keeps at most 500 segments in
 * insertion order and drops the oldest when one more arrives. BasicConversationSessionSource hands
 * out one current session, starts it once even under concurrent callers, and starts a different
 * one after endSession.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "platform/VirtualClock.h"
#include "support/LogCapture.h"
#include "vectorstore/ConversationSessionSource.h"
#include "vectorstore/InMemorySegmentStore.h"

namespace velko::test {
namespace {

TEST(InMemorySegmentStore, KeepsTheLatest500InInsertionOrder) {
    LogCapture log;
    InMemorySegmentStore store;
    for (int i = 1; i <= 500; ++i) {
        store.add({std::to_string(i), "text", std::nullopt, {}, {}, std::nullopt});
    }
    EXPECT_FALSE(log.contains("Trimming"));
    // The 501st add trims the store to 500 by dropping segment "1", so the snapshot runs from "2"
    // to "501".
    store.add({"501", "text", std::nullopt, {}, {}, std::nullopt});
    EXPECT_TRUE(log.contains("⚠️ [MEMORY] Trimming in-memory segments from 501 to 500"));
    const auto segments = store.snapshot();
    ASSERT_EQ(segments.size(), 500U);
    EXPECT_EQ(segments.front().id, "2");
    EXPECT_EQ(segments.back().id, "501");
}

TEST(ConversationSessionSource, RacingCallersAllGetTheOneSessionStarted) {
    VirtualClock clock;
    // Twenty rounds with a fresh source each give the race between eight threads more chances to
    // show.
    for (int round = 0; round < 20; ++round) {
        BasicConversationSessionSource sessions(clock);
        std::vector<ConversationSessionSource::Lookup> lookups(8);
        std::vector<std::thread> threads;
        for (auto& lookup : lookups) {
            // Each thread writes only its own element. The vector is sized before any thread
            // starts, so the references the threads hold stay valid.
            threads.emplace_back([&] { lookup = *sessions.currentOrNewSession(); });
        }
        for (auto& thread : threads) thread.join();
        std::set<std::string> ids;
        for (const auto& lookup : lookups) ids.insert(lookup.session.id);
        EXPECT_EQ(ids.size(), 1U);
        EXPECT_EQ(std::count_if(lookups.begin(), lookups.end(),
                                [](const auto& lookup) { return lookup.started; }),
                  1);
    }
}

TEST(ConversationSessionSource, AnEndedSessionIsFollowedByANewOne) {
    VirtualClock clock;
    BasicConversationSessionSource sessions(clock);
    EXPECT_FALSE(sessions.currentSession());
    const auto first = sessions.currentOrNewSession()->session;
    EXPECT_EQ(first.startTime, clock.wallNow());
    EXPECT_EQ(sessions.currentSession()->id, first.id);
    sessions.endSession();
    const auto second = *sessions.currentOrNewSession();
    EXPECT_TRUE(second.started);
    EXPECT_NE(second.session.id, first.id);
}

}  // namespace
}  // namespace velko::test
