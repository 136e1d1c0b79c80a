/*
 * Tests the context cache manager on a manual main loop. Entries are written under the current
 * user and session, live 1800 s, and are swept by a timer every 60 s that also evicts the 25 least
 * recently used entries per pass while more than 100 remain. A check every 30 s logs a low hit
 * rate and publishes size, hit rate and metrics. Account endings and session changes empty the
 * cache and refuse writes under the old scope. Timers are counted from the manager's creation and
 * fire only as the loop advances.
 */
#include <gtest/gtest.h>

#include <thread>

#include "memory/analysis/ContextCacheManager.h"
#include "platform/ManualMainLoop.h"
#include "support/AccountEvents.h"
#include "support/FakeEngines.h"
#include "support/Lines.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

class ContextCacheManagerTest : public testing::Test {
protected:
    // Starting the session sets the current scope each write uses.
    ContextCacheManagerTest() { cache.sessionDidStart(scope); }

    void write(const std::string& key) {
        cache.cacheConversationContext(cache.currentScope(), key, {}, {}, {});
    }
    // Entries written 1 ms apart, so their access times order them.
    void writeMany(int count, const std::string& prefix = "key-") {
        for (int i = 0; i < count; ++i) {
            write(prefix + std::to_string(i));
            loop.advance(1ms);
        }
    }
    // Counted through the performance report.
    int64_t entries() const { return cache.generatePerformanceReport().totalCachedItems; }
    // Advances to just past the next 60-second tick.
    void nextCleanupTick() {
        const auto sinceStart = loop.clock().now() - start;
        // From 101 ms past start this advances 59.899 s, to 60 s; at an exact multiple it advances
        // a full 60 s.
        loop.advance(60s - sinceStart % 60s);
    }

    ManualMainLoop loop;
    // Declared after loop, so the loop exists when its clock is read; the ticks count from here.
    TimePoint start = loop.clock().now();
    test::LogCapture log;
    NotificationCenter center;
    ContextCacheManager cache{loop, center};
    CacheScope scope{"user-42", "SESSION-1"};
};

TEST_F(ContextCacheManagerTest, AnEntryIsKeptAtExactlyItsTtl) {
    write("orchestration_1_3");  // at 0: ticks at 1800 and 1860
    // At the 1800 s tick its age equals the TTL and it stays; at 1860 s it is gone.
    loop.advance(1800s);
    EXPECT_EQ(entries(), 1);
    loop.advance(60s);
    EXPECT_EQ(entries(), 0);
    EXPECT_TRUE(log.contains("🧹 [CACHE] Cleared 1 expired entries"));
}

TEST_F(ContextCacheManagerTest, ASecondWriteReplacesTheEntryWithAFreshTtl) {
    write("key");
    loop.advance(1000s);
    // Rewriting at 1000 s restarts the TTL; at 2500 s its age is 1500 s, so it is still there
    // though the first write would have expired.
    write("key");
    EXPECT_EQ(entries(), 1);
    loop.advance(1500s);
    EXPECT_TRUE(cache.cachedConversationContext("key"));
}

TEST_F(ContextCacheManagerTest, EachSweepEvictsTheLeastRecentlyUsedTwentyFiveAboveTheLimit) {
    writeMany(101);
    // Reading the three oldest makes them the most recently used.
    for (const char* key : {"key-0", "key-1", "key-2"}) {
        EXPECT_TRUE(cache.cachedConversationContext(key));
    }
    nextCleanupTick();
    // Of 101 entries, with the three oldest just read, the 25 least recent are key-3 to key-27,
    // leaving 76.
    EXPECT_EQ(entries(), 76);
    EXPECT_TRUE(log.contains("🗑️ [CACHE] Evicted 25 LRU items"));
    EXPECT_TRUE(cache.cachedConversationContext("key-0"));
    EXPECT_FALSE(cache.cachedConversationContext("key-27"));
    EXPECT_TRUE(cache.cachedConversationContext("key-28"));
}

TEST_F(ContextCacheManagerTest, SizeLimitIsReachedOverSeveralSweepsAndThenHolds) {
    writeMany(100);
    nextCleanupTick();
    // Exactly 100 is within the limit, so nothing is evicted.
    EXPECT_EQ(entries(), 100);
    EXPECT_FALSE(log.contains("Evicted"));

    writeMany(50, "more-");
    nextCleanupTick();
    // 150 entries lose 25 per sweep: 125, then 100, where they stay.
    EXPECT_EQ(entries(), 125);
    loop.advance(60s);
    EXPECT_EQ(entries(), 100);
    loop.advance(120s);
    EXPECT_EQ(entries(), 100);
    EXPECT_EQ(log.count("Evicted 25 LRU items"), 2u);
}

TEST_F(ContextCacheManagerTest, PerformanceCheckEveryThirtySecondsPublishesAndWarns) {
    write("key");
    loop.advance(30s);
    // With no requests yet the rate reads as 0%.
    EXPECT_TRUE(test::hasLine(log.lines(), "⚠️ [CACHE] Low hit rate: 0%"));
    EXPECT_FALSE(log.contains("Slow retrieval"));
    EXPECT_EQ(*cache.cacheSize(), 1);

    // 599 hits in 1000 requests: 59 per cent, the fraction dropped.
    for (int i = 0; i < 1000; ++i) (void)cache.cachedConversationContext(i < 599 ? "key" : "none");
    log.clear();
    loop.advance(30s);
    // 59.9% is logged as 59, while the published rate keeps 0.599.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"⚠️ [CACHE] Low hit rate: 59%"}));
    EXPECT_DOUBLE_EQ(*cache.cacheHitRate(), 0.599);
    EXPECT_EQ(cache.cachePerformanceMetrics().get().totalRequests, 1000);
}

TEST_F(ContextCacheManagerTest, ClearingEmptiesTheStoreAndZeroesTheFigures) {
    write("key");
    (void)cache.cachedConversationContext("key");
    loop.runUntilIdle();
    EXPECT_DOUBLE_EQ(*cache.cacheHitRate(), 1.0);

    cache.clearAllCaches();
    loop.runUntilIdle();
    EXPECT_EQ(entries(), 0);
    EXPECT_EQ(*cache.cacheSize(), 0);
    EXPECT_DOUBLE_EQ(*cache.cacheHitRate(), 0.0);
    // Every published figure returns to zero, metrics equal to a default-built value.
    EXPECT_EQ(*cache.cachePerformanceMetrics(), CachePerformanceMetrics{});
    EXPECT_TRUE(log.contains("🗑️ [CACHE] All caches cleared"));
}

TEST_F(ContextCacheManagerTest, MultiModalContextsAreNeverKept) {
    cache.cacheMultiModalContext("h1", test::screenShowing("slide"));
    // The write and the read are both logged, yet nothing comes back.
    EXPECT_FALSE(cache.getCachedMultiModalContext("h1"));
    EXPECT_TRUE(log.contains("🗄️ [CACHE] Multi-modal context cached for hash: h1"));
    EXPECT_TRUE(log.contains("🗄️ [CACHE] Multi-modal context cache requested for hash: h1"));
}

TEST_F(ContextCacheManagerTest, EntriesBelongToTheirUserAndSession) {
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Change> changes{
        {"sign-out", [&] { test::postAccountEnded(center, "UserDidSignOut"); }},
        {"expired session", [&] { test::postAccountEnded(center, "SessionExpired"); }},
        {"deleted account", [&] { test::postAccountEnded(center, "AccountWasDeleted"); }},
        {"next session",
         [&] {
             cache.sessionDidStart({"user-42", "SESSION-2"});
         }},
        {"session end", [&] { cache.sessionDidEnd(); }},
    };
    for (const auto& change : changes) {
        // Each round starts the first session again, so the write lands in a live scope.
        cache.sessionDidStart(scope);
        write("key");
        change.apply();
        EXPECT_EQ(entries(), 0) << change.name;
        // A pass still running for the old session cannot write into the new one.
        cache.cacheConversationContext(scope, "late", {}, {}, {});
        EXPECT_EQ(entries(), 0) << change.name;
        // The late write must not be readable either.
        EXPECT_FALSE(cache.cachedConversationContext("late")) << change.name;
    }
}

TEST(ContextCacheManagerTimers, RunOnTheMainLoopWhicheverThreadCreatedTheManager) {
    ManualMainLoop loop;
    NotificationCenter center;
    test::LogCapture log;
    std::optional<ContextCacheManager> cache;
    // Created on another thread and joined; its timers then fire as this thread advances the loop.
    std::thread([&] { cache.emplace(loop, center); }).join();

    loop.advance(30s);
    EXPECT_TRUE(log.contains("Low hit rate"));
    cache->cacheConversationContext(cache->currentScope(), "key", {}, {}, {});
    // Written at 30 s, its age at the 1860 s tick is 1830 s, the first tick after it passes 1800.
    loop.advance(1830s);
    EXPECT_TRUE(log.contains("🧹 [CACHE] Cleared 1 expired entries"));
}

}  // namespace
}  // namespace velko
