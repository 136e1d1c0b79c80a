/*
 * Tests a retrieval layer that ranks the context store's weighted segments for a query and caches
 * each answer per query. The fake store counts its reads, so a cache hit shows up as an unchanged
 * read count, and the manual clock lets tests step past the ten-minute reuse window. Cached
 * answers are tied both to the user and session the store reports and to the session the retrieval
 * was told had started. Sign-out, expiry, deletion, a different asking user, or a new or ended
 * session therefore force a fresh read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "memory/analysis/FastContextRetrieval.h"
#include "platform/Guarded.h"
#include "platform/ManualMainLoop.h"
#include "support/AccountEvents.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

// The context store's weighted segments, in the store's order.
class FakeStore final : public WeightedSegmentSource {
public:
    // Counts each read and runs the optional hook mid-read, so a test can change the session
    // between the read starting and the answer being stored.
    std::vector<ConversationSegment> getTemporallyWeightedSegments() override {
        ++reads;
        if (duringRead) duringRead();
        return segments;
    }
    // The user and session that the retrieval checks its cached answers against.
    CacheScope currentScope() const override { return asking.get(); }

    std::vector<ConversationSegment> segments;
    Guarded<CacheScope> asking{CacheScope{"user-42", "SESSION-1"}};
    std::function<void()> duringRead;
    std::atomic<int> reads{0};
};

std::vector<std::string> ids(const std::vector<ConversationSegment>& segments) {
    std::vector<std::string> result;
    for (const auto& segment : segments) result.push_back(segment.id);
    return result;
}

class FastContextRetrievalTest : public testing::Test {
protected:
    // Retrieval starts inside the fixture's session, so answers are cached from the first query.
    FastContextRetrievalTest() { retrieval.sessionDidStart(scope); }

    // Stamps the segment the given duration before the manual clock's now; every segment here has
    // the same speaker.
    ConversationSegment said(std::string id, std::string text, Duration ago) {
        return {std::move(id), std::move(text), "Dana", loop.clock().wallNow() - ago, {}, {}};
    }

    ManualMainLoop loop;
    test::LogCapture log;
    NotificationCenter center;
    FakeStore store;
    FastContextRetrieval retrieval{store, loop.clock(), center};
    CacheScope scope{"user-42", "SESSION-1"};
};

TEST_F(FastContextRetrievalTest, AnAnswerIsReusedForTenMinutesWhateverTheLimit) {
    store.segments = {said("A", "hello there", 10s), said("B", "our budget", 20s)};
    // The answer for "budget" is cached here. Then the store is emptied and ten minutes pass, yet
    // a larger limit still returns the same one-element answer, so the cache key ignores the
    // limit.
    EXPECT_EQ(ids(retrieval.getFastContext("budget", 1)), (std::vector<std::string>{"A"}));
    store.segments.clear();
    loop.advance(10min);
    EXPECT_EQ(ids(retrieval.getFastContext("budget", 5)), (std::vector<std::string>{"A"}));
    EXPECT_EQ(store.reads, 1);
    EXPECT_TRUE(log.contains("⚡ [FAST CONTEXT] Cache hit for query"));

    // One minute later the entry has expired, so the store is read again and is now empty.
    loop.advance(1min);
    EXPECT_TRUE(retrieval.getFastContext("budget", 5).empty());
    EXPECT_EQ(store.reads, 2);
    // retrievalCount counts calls, hits included: two reads but three calls.
    EXPECT_EQ(retrieval.retrievalCount(), 3);
}

// A limit of zero still reads the store once and caches the empty answer, so the later call with
// limit 3 reuses it; the only log line is the timing line.
TEST_F(FastContextRetrievalTest, LimitZeroGivesAnEmptyAnswerThatIsStillCached) {
    store.segments = {said("A", "hello", 1s)};
    EXPECT_TRUE(retrieval.getFastContext("hello", 0).empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"⚡ [FAST CONTEXT] Retrieved in 0ms"}));
    EXPECT_TRUE(retrieval.getFastContext("hello", 3).empty());
    EXPECT_EQ(store.reads, 1);
}

TEST_F(FastContextRetrievalTest, RecencyAndKeywordScoresInterleave) {
    // Recent: the first two of the store's list. Matches: those sharing a word with the query.
    store.segments = {
        said("fresh", "good morning", 100s),            // 1.25
        said("stale", "coffee first", 450s),            // 0.375
        said("plain", "the budget plan", 30s),          // match: 0.6 (budget)
        said("question", "budget and timeline?", 30s),  // match: 0.9
    };
    // With limit 2 the first two store entries form the recent set, fresh at 1.25 and stale at
    // 0.375. The matching question at 0.9 outscores stale and takes second place, while plain at
    // 0.6 drops out; the capital B still matches.
    EXPECT_EQ(ids(retrieval.getFastContext("Budget plan", 2)),
              (std::vector<std::string>{"fresh", "question"}));
    // With a limit of 4 every segment is recent, so recency alone orders them.
    EXPECT_EQ(ids(retrieval.getFastContext("budget plan", 4)),
              (std::vector<std::string>{"plain", "question", "fresh", "stale"}));
}

TEST_F(FastContextRetrievalTest, ASegmentBothRecentAndMatchingKeepsItsRecencyScore) {
    store.segments = {said("both", "budget decision need?", 590s),  // recency 0.025
                      said("other", "budget", 10s)};
    // A segment in both lists is ranked once, by its 0.025 recency score, and so comes after the
    // newer one.
    EXPECT_EQ(ids(retrieval.getFastContext("budget", 2)),
              (std::vector<std::string>{"other", "both"}));
}

TEST_F(FastContextRetrievalTest, KeywordScoreCountsListWordsAndQuestions) {
    const std::vector matches{
        said("plain", "we talked", 0s),                                  // 0.5
        said("two", "budget and timeline?", 0s),                         // 0.9
        said("all", "need want concern budget timeline decision?", 0s),  // 1.0
        said("one", "a budget?", 0s),                                    // 0.8
    };
    EXPECT_EQ(ids(retrieval.rankSegments({}, matches, 4)),
              (std::vector<std::string>{"all", "two", "one", "plain"}));
    // A recent segment 4 minutes old scores 0.9, equal to "two", and stays ahead of it.
    const std::vector recent{said("recent", "hi", 240s)};
    // On a tie the recent segment stays ahead of the matching one, and limit 3 leaves out "one"
    // and "plain".
    EXPECT_EQ(ids(retrieval.rankSegments(recent, matches, 3)),
              (std::vector<std::string>{"all", "recent", "two"}));
}

TEST_F(FastContextRetrievalTest, AnEmptyQueryGivesTheRecentSegmentsByRecency) {
    store.segments = {said("older", "one", 300s), said("newer", "two", 10s),
                      said("left out", "three", 1s)};
    // A query of only whitespace matches nothing.
    EXPECT_FALSE(FastContextRetrieval::matchesQuery(store.segments[0], " \n "));
    // An empty query takes the first two store entries as the recent set and orders them newest
    // first; the third entry is the newest of all but falls outside the limit.
    EXPECT_EQ(ids(retrieval.getFastContext("", 2)), (std::vector<std::string>{"newer", "older"}));
}

// Each of 101 distinct queries misses and reads once. The cache then holds at most 100 answers, so
// "query 1" is still a hit while "query 0", the oldest, has been evicted. Advancing a second per
// query gives each entry a distinct time.
TEST_F(FastContextRetrievalTest, TheHundredAndFirstQueryEvictsTheOldestAnswer) {
    for (int i = 0; i <= 100; ++i) {
        (void)retrieval.getFastContext("query " + std::to_string(i), 1);
        loop.advance(1s);
    }
    EXPECT_EQ(store.reads, 101);
    (void)retrieval.getFastContext("query 1", 1);
    EXPECT_EQ(store.reads, 101);
    (void)retrieval.getFastContext("query 0", 1);
    EXPECT_EQ(store.reads, 102);
}

TEST_F(FastContextRetrievalTest, AnswersBelongToTheirUserAndSession) {
    store.segments = {said("A", "hello", 1s)};
    // Each change is applied after a cached answer exists and must make the next identical query
    // read the store again.
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"sign-out", [&] { test::postAccountEnded(center, "UserDidSignOut"); }},
        {"expired session", [&] { test::postAccountEnded(center, "SessionExpired"); }},
        {"deleted account", [&] { test::postAccountEnded(center, "AccountWasDeleted"); }},
        {"another user asking",
         [&] {
             store.asking.set({"user-B", "SESSION-1"});
         }},
        {"next session",
         [&] {
             retrieval.sessionDidStart({"user-7", "SESSION-2"});
         }},
        {"session end", [&] { retrieval.sessionDidEnd(); }},
    };
    for (const auto& [name, change] : changes) {
        // Resets to the fixture's user and session before each case, since the previous case may
        // have changed either.
        store.asking.set(scope);
        retrieval.sessionDidStart(scope);
        (void)retrieval.getFastContext("hello", 1);
        const int reads = store.reads;
        change();
        (void)retrieval.getFastContext("hello", 1);
        EXPECT_EQ(store.reads, reads + 1) << name;
    }
}

TEST_F(FastContextRetrievalTest, AnAnswerComputedAcrossASessionChangeIsNotKept) {
    store.segments = {said("old", "hello from the last call", 1s)};
    // The hook starts a new session while the store is being read, so the answer belongs to the
    // old session. It is still returned to this caller but not cached, and the next query reads
    // the now empty store.
    store.duringRead = [&] { retrieval.sessionDidStart({"user-42", "SESSION-2"}); };
    EXPECT_EQ(ids(retrieval.getFastContext("hello", 1)), (std::vector<std::string>{"old"}));
    store.duringRead = nullptr;
    store.segments.clear();
    EXPECT_TRUE(retrieval.getFastContext("hello", 1).empty());
}

}  // namespace
}  // namespace velko
