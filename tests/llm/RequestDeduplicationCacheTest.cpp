/*
 * Checks the deduplication cache's one-second lifetime, its sweep once a minute on the main loop,
 * and that a sweep logs only when it removes something. A manual main loop drives time, so each
 * advance both ages entries and fires any sweep timer that falls due. The log capture records the
 * cache's cleanup messages.
 */
#include <gtest/gtest.h>

#include "llm/RequestDeduplicationCache.h"
#include "platform/ManualMainLoop.h"
#include "platform/TaskPool.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using Type = RequestDeduplicationCache::RequestType;

class RequestDeduplicationCacheTest : public testing::Test {
protected:
    ManualMainLoop loop;
    test::LogCapture log;
    RequestDeduplicationCache cache{loop};
};

TEST_F(RequestDeduplicationCacheTest, KeepsEntriesForOneSecond) {
    cache.store("old", std::string("answer"), Type::coaching);
    loop.advance(200ms);
    cache.store("recent", 42, Type::multiModal);
    // Now 1.1 s after "old" and 0.9 s after "recent", so only "old" has outlived its second.
    loop.advance(900ms);

    cache.cleanupExpiredEntries();
    EXPECT_EQ(cache.entryCount(), 1u);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"🧹 [DEDUP] Cleaned up 1 expired cache entries"});

    log.clear();
    loop.advance(100ms);  // exactly one second: still kept
    cache.cleanupExpiredEntries();
    EXPECT_EQ(cache.entryCount(), 1u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(RequestDeduplicationCacheTest, CleansUpEveryMinuteAndSilentlyWhenEmpty) {
    // The first sweep falls due here with nothing stored, and it must stay silent.
    loop.advance(60s);
    EXPECT_TRUE(log.lines().empty());

    cache.store("a", 1, Type::topicAnalysis);
    cache.store("b", 2, Type::stageDetection);
    loop.advance(60s);
    EXPECT_EQ(cache.entryCount(), 0u);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"🧹 [DEDUP] Cleaned up 2 expired cache entries"});
}

TEST_F(RequestDeduplicationCacheTest, ConcurrentCleanUpsRemoveEachEntryOnce) {
    for (int i = 0; i < 100; ++i) cache.store("h" + std::to_string(i), i, Type::contextAnalysis);
    loop.advance(2s);
    log.clear();

    // Both sweeps run on pool workers at once; the single line for 100 shows that one took every
    // entry while the other found none and logged nothing.
    auto first = TaskPool::shared().run([this] { cache.cleanupExpiredEntries(); });
    auto second = TaskPool::shared().run([this] { cache.cleanupExpiredEntries(); });
    first.get();
    second.get();
    EXPECT_EQ(cache.entryCount(), 0u);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"🧹 [DEDUP] Cleaned up 100 expired cache entries"});
}

}  // namespace
}  // namespace velko
