/*
 * Tests the store's temporally weighted retrieval and its caches. A result is reused for under
 * five seconds and forgotten on a stored segment or on any change of user, account or session.
 * Records of interactions are filtered out. A short session widens to a 30-minute window once a
 * session start is known, and an empty or failed read falls back to memory segments. Results are
 * capped at 15, twelve of them recent, and the fast context is a prefix of them. Each test feeds
 * storage through `sessionAnswer` and counts `sessionReads` to tell a fetch from a cache hit.
 */
#include <functional>
#include <set>

#include "ContextStoreFixture.h"
#include "support/AccountEvents.h"

namespace velko::test {
namespace {

class RetrievalTest : public ContextStoreTest {
protected:
    RetrievalTest() {
        store();
        signIn();
    }
    // Segment i is `i * spacing` seconds old, so the ids run s0, s1, … from newest to oldest.
    std::vector<ConversationSegment> segments(int count, double spacing = 1.0) {
        std::vector<ConversationSegment> all;
        for (int i = 0; i < count; ++i) {
            all.push_back(segmentAt("s" + std::to_string(i), "text number " + std::to_string(i),
                                    now() - seconds(i * spacing), "You"));
        }
        return all;
    }
};

TEST_F(RetrievalTest, ResultIsCachedForFiveSeconds) {
    storage.sessionAnswer.set(segments(4));
    const auto first = weighted();
    EXPECT_EQ(storage.sessionReads, 1);
    // 4.9 s is still a hit. The next 0.1 s reaches 5.0 s and reads again, so the cache holds for
    // strictly less than five seconds.
    advance(seconds(4.9));
    EXPECT_EQ(weighted().size(), first.size());
    EXPECT_EQ(storage.sessionReads, 1);
    EXPECT_TRUE(log.contains("🚀 [TEMPORAL CACHE] Using cached temporal segments (4 segments)"));
    advance(seconds(0.1));
    weighted();
    EXPECT_EQ(storage.sessionReads, 2);
}

// Records of clicked suggestions share the store with the speech; the conversation is the speech.
TEST_F(RetrievalTest, RecordsOfClickedSuggestionsAreNotPartOfTheConversation) {
    auto stored = segments(3);
    auto record = segmentAt("t1", "Tracking: interaction - accepted", now(), "system");
    record.metadata["event_type"] = "interaction";
    // The record sits between speech segments, so the filter must drop it from the middle, not
    // just trim an end.
    stored.insert(stored.begin() + 1, record);
    storage.sessionAnswer.set(stored);
    const auto seen = weighted();
    EXPECT_EQ(seen.size(), 3U);
    for (const auto& segment : seen) EXPECT_NE(segment.speaker, "system");
}

// The cached window is the asking user's, of the current session: nobody else gets it.
TEST_F(RetrievalTest, TheCachedWindowBelongsToItsUserAndSession) {
    storage.sessionAnswer.set(segments(4));
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"another user", [&] { signIn("user-2"); }},
        {"sign-out", [&] { postAccountEnded(notifications, "UserDidSignOut"); }},
        {"expired session", [&] { postAccountEnded(notifications, "SessionExpired"); }},
        {"deleted account", [&] { postAccountEnded(notifications, "AccountWasDeleted"); }},
        {"new session", [&] { store().startNewConversationSession(); }},
        {"session end", [&] { store().endConversationSession(); }},
    };
    for (const auto& [name, change] : changes) {
        // Signing in again each round restores user-1 after the "another user" change, and the
        // first retrieval primes the cache for that user's session.
        signIn();
        store().currentOrNewSession();
        weighted();
        const int reads = storage.sessionReads;
        change();
        // Account notifications reach the store through the main loop, so it runs before the
        // second retrieval.
        loop.runUntilIdle();
        weighted();
        EXPECT_GT(storage.sessionReads, reads) << name;
    }
}

TEST_F(RetrievalTest, AStoredSegmentEmptiesTheCache) {
    // No `sessionAnswer` is set, so reads come from the kept segments. The second store must empty
    // the cache for the second read to see two.
    say("the first stored sentence");
    weighted();
    say("a second one from somebody else", "Participant");
    const auto after = weighted();
    EXPECT_EQ(storage.sessionReads, 2);
    EXPECT_EQ(after.size(), 2u);
}

TEST_F(RetrievalTest, ShortSessionAsksAgainOnlyWithASessionStart) {
    storage.sessionAnswer.set(segments(2));
    weighted();
    EXPECT_EQ(storage.sessionReads, 1);
    store().startSession();
    weighted();
    // Before the session start there is one read. After it, the retrieval reads the session, finds
    // only two, and reads the 30-minute window, for 3 in total.
    EXPECT_EQ(storage.sessionReads, 3);
    EXPECT_TRUE(
        log.contains("⚠️ [SESSION FALLBACK] Only 2 segments in current session, expanding to "
                     "30-min window"));
}

// The questions' fast retrieval caches answers per query: a new conversation session must not
// be answered from the last one's segments.
TEST_F(RetrievalTest, FastRetrievalForgetsItsAnswersWhenASessionStarts) {
    auto ask = [this] {
        // The fast retrieval also runs on a worker while the loop is driven.
        auto& fast = store().fastContextRetrieval();
        auto future = pool.run([&fast] { return fast.getFastContext("text number", 5); });
        loop.runUntilIdle();
        return future.get();
    };
    store().startNewConversationSession();
    storage.sessionAnswer.set(segments(3));
    EXPECT_EQ(ask().size(), 3u);
    storage.sessionAnswer.set(segments(1));
    // The changed answer is ignored: the earlier query's result comes from the per-query cache.
    EXPECT_EQ(ask().size(), 3u) << "answered from its cache";

    store().startNewConversationSession();
    loop.runUntilIdle();
    // Six seconds also expire the weighted cache, so the single segment shows that the fast cache
    // was cleared by the session start.
    advance(seconds(6));  // past the weighted retrieval's own cache
    EXPECT_EQ(ask().size(), 1u);
}

TEST_F(RetrievalTest, WeightedResultHoldsAtMostFifteen) {
    // s0 to s11 are 0 to 110 s old, the twelve under 120 s. The other three slots go to older
    // segments.
    storage.sessionAnswer.set(segments(40, 10.0));  // one every 10 s: 12 younger than 120 s
    const auto result = weighted();
    ASSERT_EQ(result.size(), 15u);
    std::set<std::string> recent;
    for (std::size_t i = 0; i < 12; ++i) recent.insert(result[i].id);
    EXPECT_EQ(recent, (std::set<std::string>{"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8",
                                             "s9", "s10", "s11"}));
    // One minute old outweighs 50 s old: the recency term jumps back up at 60 s.
    EXPECT_EQ(result[3].id, "s6");
    // The three historical slots go to the next oldest, s12 to s14, which are 120 to 140 s old.
    EXPECT_EQ((std::vector<std::string>{result[12].id, result[13].id, result[14].id}),
              (std::vector<std::string>{"s12", "s13", "s14"}));
    EXPECT_TRUE(log.contains("   Recent (< 2min): 12, Historical: 3"));
}

// Memory keeps the same small weighted window as the server: 20 segments 10 s apart give the 12
// younger than two minutes and 3 others.
TEST_F(RetrievalTest, EmptyAnswerOrNobodySignedInFallsBackToMemoryWeighted) {
    storage.memorySegments.set(segments(20, 10.0));
    storage.sessionAnswer.set(std::vector<ConversationSegment>{});
    const auto fallback = weighted();
    EXPECT_EQ(fallback.size(), 15u);
    EXPECT_TRUE(log.contains("   Recent (< 2min): 12, Historical: 3"));
    EXPECT_TRUE(log.contains(
        "⚠️ [TEMPORAL WEIGHTING] ChromaDB returned no segments, using memory fallback"));
    // An empty fallback is cached but never hits.
    advance(seconds(5));
    // Signing out makes the storage path fail, so the memory fallback, now empty, answers.
    users.set(std::nullopt);
    storage.memorySegments.set({});
    EXPECT_TRUE(weighted().empty());
    EXPECT_TRUE(log.contains(
        "❌ [TEMPORAL WEIGHTING] ChromaDB error: No authenticated user, using memory fallback"));
    // No time passes before this call, yet it sees the new segment: the empty result was not
    // served from the cache.
    storage.memorySegments.set(segments(1));
    EXPECT_EQ(weighted().size(), 1u);
}

TEST_F(RetrievalTest, FastContextIsAPrefix) {
    storage.sessionAnswer.set(segments(5));
    const auto all = weighted();
    auto& subject = store();
    // Limits of 0, 3 and 50 over five segments give prefixes of 0, 3 and 5.
    for (std::size_t limit : {0u, 3u, 50u}) {
        auto future = pool.run([&subject, limit] { return subject.getFastContextSegments(limit); });
        loop.runUntilIdle();
        const auto prefix = future.get();
        ASSERT_EQ(prefix.size(), std::min<std::size_t>(limit, all.size())) << limit;
        for (std::size_t i = 0; i < prefix.size(); ++i) EXPECT_EQ(prefix[i].id, all[i].id);
    }
}

}  // namespace
}  // namespace velko::test
