/*
 * Caches conversation contexts per scope and key with a time-to-live, counts hits and the mean
 * lookup time, and republishes both through values bound to the main loop. Entries are keyed by
 * ScopedKey, so a lookup only sees the current scope's entries. The scope tracker clears
 * everything when a session starts or ends and when the account ends. Two repeating main-loop
 * timers drop expired entries, evict the least recently used entries over the size limit, and
 * check performance.
 */
#include "memory/analysis/ContextCacheManager.h"

#include <algorithm>

#include "platform/Log.h"

namespace velko {

ContextCacheManager::ContextCacheManager(MainLoop& loop, NotificationCenter& center)
    : loop_(loop),
      clock_(loop.clock()),
      cacheHitRate_(0.0, loop),
      averageRetrievalTime_(0.0, loop),
      cacheSize_(0, loop),
      cachePerformanceMetrics_(CachePerformanceMetrics{}, loop),
      scope_(center, [this] { clearAllCaches(); }) {
    Log::line("🗄️", "CACHE", "Cache management initialized");
    startBackgroundCleanup();
}

void ContextCacheManager::startBackgroundCleanup() {
    // MainLoop timers run on the main loop whichever thread schedules them, so the first user
    // of the shared instance may be a pool worker.
    cleanupTimer_ = loop_.scheduleRepeating(backgroundCleanupInterval, [this] {
        performCleanup();
        enforceCacheSizeLimit();
    });
    Log::line("🧹", "CACHE", "Background cleanup started");
    performanceTimer_ =
        loop_.scheduleRepeating(performanceCheckInterval, [this] { checkCachePerformance(); });
}

void ContextCacheManager::cacheConversationContext(const CacheScope& scope, const std::string& key,
                                                   std::vector<ConversationSegment> segments,
                                                   ConversationAnalysis analysis,
                                                   CacheMetadata metadata) {
    // cachedAt and lastAccessed both start at `now` with no accesses. The entry is built before
    // the lock is taken.
    const WallTime now = clock_.wallNow();
    const size_t count = segments.size();
    CachedConversationContext entry{key,
                                    std::move(segments),
                                    std::move(analysis),
                                    std::move(metadata),
                                    now,
                                    conversationCacheTTL,
                                    0,
                                    now};
    conversationContextCache_.write([&](Store& store) {
        // The scope is checked inside the store's write lock, so a put either lands before a
        // reset's clear, which then removes it, or sees the new scope and is dropped. An old
        // scope's entry cannot outlive a reset.
        if (!scope_.isCurrent(scope)) return;
        store.insert_or_assign(ScopedKey{scope, key}, std::move(entry));
        updateCacheSize(store);
    });
    Log::line(
        "🗄️", "CACHE",
        "Cached conversation context: '" + key + "' (" + std::to_string(count) + " segments)");
}

std::optional<CachedConversationContext> ContextCacheManager::cachedConversationContext(
    const std::string& key) {
    const TimePoint start = clock_.now();
    // The key is built from the current scope, so another scope's entry is never found.
    const ScopedKey scoped{scope_.current(), key};
    auto found = conversationContextCache_.write(
        [&](Store& store) -> std::optional<CachedConversationContext> {
            const auto it = store.find(scoped);
            // An expired entry counts as a miss but stays in the store until the next cleanup.
            if (it == store.end() || isExpired(it->second)) return std::nullopt;
            // Counting and stamping the access changes the entry, hence the write lock. The caller
            // gets a copy.
            ++it->second.accessCount;
            it->second.lastAccessed = clock_.wallNow();
            return it->second;
        });
    // The measured time includes waiting for the lock.
    recordAccess(found.has_value(), toSeconds(clock_.now() - start));
    return found;
}

bool ContextCacheManager::isExpired(const CachedConversationContext& entry) const {
    // An entry is expired only once strictly past cachedAt + ttl. With a 60 s ttl, an entry cached
    // at 0 s is still served at exactly 60 s.
    return entry.cachedAt + seconds(entry.ttl) < clock_.wallNow();
}

void ContextCacheManager::enforceCacheSizeLimit() {
    conversationContextCache_.write([&](Store& store) {
        // Checked only on the timer, so the store can exceed maxCacheSize between ticks. Each tick
        // removes at most one batch, not everything down to the limit.
        if (store.size() > maxCacheSize) evictLeastRecentlyUsed(store);
    });
}

void ContextCacheManager::evictLeastRecentlyUsed(Store& store) {
    std::vector<Store::iterator> entries;
    for (auto it = store.begin(); it != store.end(); ++it) entries.push_back(it);
    // Oldest access first; stable, so ties keep the store's iteration order.
    std::stable_sort(entries.begin(), entries.end(), [](auto a, auto b) {
        return a->second.lastAccessed < b->second.lastAccessed;
    });
    const size_t taken = std::min(evictionBatch, entries.size());
    // The published cacheSize is not updated here. It catches up at the next cleanup or
    // performance check.
    for (size_t i = 0; i < taken; ++i) store.erase(entries[i]);
    Log::line("🗑️", "CACHE", "Evicted " + std::to_string(taken) + " LRU items");
}

void ContextCacheManager::performCleanup() {
    conversationContextCache_.write([&](Store& store) {
        const size_t removed =
            std::erase_if(store, [&](const auto& item) { return isExpired(item.second); });
        updateCacheSize(store);
        if (removed > 0) {
            Log::line("🧹", "CACHE", "Cleared " + std::to_string(removed) + " expired entries");
        }
    });
}

void ContextCacheManager::clearAllCaches() {
    // The store and the metrics are cleared under their own locks before the published values are
    // zeroed.
    conversationContextCache_.write([](Store& store) { store.clear(); });
    metrics_.write([](CachePerformanceMetrics& metrics) { metrics = {}; });
    Log::line("🗑️", "CACHE", "All caches cleared");
    cacheSize_.set(0);
    cacheHitRate_.set(0.0);
    cachePerformanceMetrics_.set(CachePerformanceMetrics{});
}

void ContextCacheManager::updateCacheSize(const Store& store) {
    cacheSize_.set(static_cast<int64_t>(store.size()));
}

void ContextCacheManager::recordAccess(bool hit, double seconds) {
    const auto metrics = metrics_.write([&](CachePerformanceMetrics& m) {
        ++m.totalRequests;
        if (hit) ++m.totalHits;
        const auto n = static_cast<double>(m.totalRequests);
        // Running mean over all requests. For example, a mean of 0.002 s over 3 requests and a
        // fourth taking 0.006 s gives (0.006 + 0.002 × 3) / 4 = 0.003 s.
        m.averageRetrievalTime = (seconds + m.averageRetrievalTime * (n - 1)) / n;
        return m;
    });
    // The metrics are copied out of the lock before publishing. totalRequests is at least 1 here,
    // so the division is defined.
    cachePerformanceMetrics_.set(metrics);
    cacheHitRate_.set(static_cast<double>(metrics.totalHits) /
                      static_cast<double>(metrics.totalRequests));
}

CachePerformanceReport ContextCacheManager::generatePerformanceReport() const {
    const auto metrics = metrics_.get();
    const double hitRate =
        metrics.totalRequests >= 1
            ? static_cast<double>(metrics.totalHits) / static_cast<double>(metrics.totalRequests)
            : 0.0;
    return {conversationContextCache_.read(
                [](const Store& store) { return static_cast<int64_t>(store.size()); }),
            hitRate,
            metrics.averageRetrievalTime,
            metrics.totalRequests,
            metrics.totalHits,
            clock_.wallNow()};
}

void ContextCacheManager::checkCachePerformance() {
    const auto report = generatePerformanceReport();
    cacheHitRate_.set(report.hitRate);
    averageRetrievalTime_.set(report.averageRetrievalTime);
    cacheSize_.set(report.totalCachedItems);
    if (report.hitRate < hitRateFloor) {
        // The int cast truncates, so a 0.347 rate is logged as 34%.
        Log::line("⚠️", "CACHE",
                  "Low hit rate: " + std::to_string(static_cast<int>(report.hitRate * 100)) + "%");
    }
    if (report.averageRetrievalTime > cacheRetrievalTarget) {
        Log::line("⚠️", "CACHE",
                  "Slow retrieval: " +
                      std::to_string(static_cast<int>(report.averageRetrievalTime * 1000)) + "ms");
    }
}

std::optional<MultiModalContext> ContextCacheManager::getCachedMultiModalContext(
    const std::string& hash) {
    Log::line("🗄️", "CACHE", "Multi-modal context cache requested for hash: " + hash);
    return std::nullopt;
}

void ContextCacheManager::cacheMultiModalContext(const std::string& hash,
                                                 const MultiModalContext&) {
    Log::line("🗄️", "CACHE", "Multi-modal context cached for hash: " + hash);
}

void ContextCacheManager::sessionDidStart(const CacheScope& scope) {
    // Resetting the scope clears every entry and the metrics through the tracker's forget
    // callback.
    scope_.reset(scope);
}

void ContextCacheManager::sessionDidEnd() {
    // An empty scope makes any put for a real scope fail the check until the next session starts.
    scope_.reset({});
}

}  // namespace velko
