/*
 * Drives SegmentResultCache on a VirtualClock, so expiry is tested by advancing time rather than
 * sleeping, and reads the cache's log through LogCapture. Entries answer for thirty seconds and
 * leave only when a later store runs. A repeated store renews an entry in place. Entries count
 * toward a hundred-entry cap that logs only for query keys, and the key builders scope every entry
 * to one user and session.
 */
#include "vectorstore/SegmentResultCache.h"

#include <gtest/gtest.h>

#include "platform/VirtualClock.h"
#include "support/LogCapture.h"

namespace velko::test {
namespace {

using namespace std::chrono_literals;
using Key = SegmentResultCache::Key;

// One segment with id "ID" and the given text; its other fields stay empty.
std::vector<ConversationSegment> segments(const std::string& text) {
    return {ConversationSegment{"ID", text, std::nullopt, {}, {}, std::nullopt}};
}

// Every key belongs to user u1 and session s1, so only n tells the keys apart.
Key queryKey(int n) {
    return SegmentResultCache::queryKey("u1", "s1", "q" + std::to_string(n));
}

class SegmentResultCacheTest : public ::testing::Test {
protected:
    VirtualClock clock;
    SegmentResultCache cache{clock};
    LogCapture log;
};

TEST_F(SegmentResultCacheTest, AnEntryAnswersForThirtySecondsAndTheNextStoreDropsIt) {
    cache.store(queryKey(1), segments("a"));
    clock.advance(30s);
    // Exactly 30 s after the store still counts as fresh; 100 ms later it does not.
    EXPECT_TRUE(cache.lookup(queryKey(1)));
    clock.advance(100ms);
    EXPECT_FALSE(cache.lookup(queryKey(1)));
    EXPECT_EQ(cache.size(), 1U);  // look-ups never expire entries
    // This store sweeps out the expired key 1 before adding key 2, which leaves one entry.
    cache.store(queryKey(2), segments("b"));
    EXPECT_EQ(cache.size(), 1U);
}

TEST_F(SegmentResultCacheTest, StoringAgainRenewsWithoutGrowing) {
    cache.store(queryKey(1), segments("old"));
    clock.advance(20s);
    cache.store(queryKey(1), segments("new"));
    // This is 40 s after the first store but only 20 s after the second, so the renewed entry
    // still answers.
    clock.advance(20s);
    EXPECT_EQ(cache.lookup(queryKey(1))->front().text, "new");
    EXPECT_EQ(cache.size(), 1U);
}

TEST_F(SegmentResultCacheTest, EmptyResultsAreCachedToo) {
    cache.store(queryKey(1), {});
    const auto found = cache.lookup(queryKey(1));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
}

TEST_F(SegmentResultCacheTest, BeyondAHundredEntriesTheOldestGoes) {
    for (int i = 0; i < 100; ++i) {
        cache.store(queryKey(i), segments("x"));
        // Spacing the stores 10 ms apart gives each entry a distinct age, which makes key 0 the
        // oldest.
        clock.advance(10ms);
    }
    EXPECT_FALSE(log.contains("Enforcing cache limit"));
    cache.store(queryKey(100), segments("x"));
    EXPECT_TRUE(log.contains("⚠️ [CACHE] Enforcing cache limit: 101 -> 100"));
    EXPECT_EQ(cache.size(), 100U);
    EXPECT_FALSE(cache.lookup(queryKey(0)));
    EXPECT_TRUE(cache.lookup(queryKey(1)));
    EXPECT_TRUE(cache.lookup(queryKey(100)));
}

TEST_F(SegmentResultCacheTest, SessionReadsAreCappedSilently) {
    for (int i = 0; i <= 100; ++i) cache.store(SegmentResultCache::sessionKey("u1", "s1", i), {});
    EXPECT_EQ(cache.size(), 100U);
    EXPECT_FALSE(log.contains("Enforcing cache limit"));
}

TEST_F(SegmentResultCacheTest, InvalidationDropsExactlyThatSessionsReads) {
    cache.store(SegmentResultCache::sessionKey("u1", "s1", 50), {});
    cache.store(SegmentResultCache::sessionKey("u1", "s1", 100), {});
    cache.store(SegmentResultCache::sessionKey("u1", "s2", 50), {});
    cache.store(SegmentResultCache::sessionKey("u1", "s10", 50), {});
    cache.store(SegmentResultCache::sessionKey("u2", "s1", 50), {});
    // The query text contains the session's own words, yet this entry survives, and so do s10 and
    // s2 of u1 and s1 of u2. Of the six entries only the two u1/s1 session reads go, leaving four.
    cache.store(SegmentResultCache::queryKey("u1", "s1", "session_u1_s1 notes_5_0.0"), {});
    cache.invalidateSession("u1", "s1");
    EXPECT_TRUE(log.contains("🧹 [ChromaDB CACHE] Invalidated 2 cache entries for session s1"));
    EXPECT_FALSE(cache.lookup(SegmentResultCache::sessionKey("u1", "s1", 50)));
    EXPECT_FALSE(cache.lookup(SegmentResultCache::sessionKey("u1", "s1", 100)));
    EXPECT_EQ(cache.size(), 4U);
    cache.invalidateSession("u9", "s9");
    EXPECT_TRUE(log.contains("🧹 [ChromaDB CACHE] Invalidated 0 cache entries for session s9"));
}

TEST_F(SegmentResultCacheTest, EntriesAnswerOnlyTheirOwnUserAndSession) {
    cache.store(SegmentResultCache::queryKey("u1", "s1", "pricing_5_0.0"), segments("u1's"));
    EXPECT_FALSE(cache.lookup(SegmentResultCache::queryKey("u2", "s1", "pricing_5_0.0")));
    EXPECT_FALSE(cache.lookup(SegmentResultCache::queryKey("u1", "s2", "pricing_5_0.0")));
    EXPECT_TRUE(cache.lookup(SegmentResultCache::queryKey("u1", "s1", "pricing_5_0.0")));
}

}  // namespace
}  // namespace velko::test
