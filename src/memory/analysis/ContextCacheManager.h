#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "insight/Screen.h"
#include "memory/analysis/CacheScope.h"
#include "memory/analysis/ConversationAnalysis.h"
#include "model/ConversationSegment.h"
#include "platform/Guarded.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"

namespace velko {

// Values of mixed type describing a cached analysis ("orchestration_confidence", ...).
using CacheMetadata = std::map<std::string, std::any>;

// One analysis of the conversation kept for later requests.
struct CachedConversationContext {
    std::string key;
    std::vector<ConversationSegment> segments;
    ConversationAnalysis analysis;
    CacheMetadata metadata;
    WallTime cachedAt;
    double ttl = 0;  // seconds
    int64_t accessCount = 0;
    WallTime lastAccessed;
};

struct CachePerformanceMetrics {
    int64_t totalRequests = 0;
    int64_t totalHits = 0;
    double averageRetrievalTime = 0;  // seconds

    bool operator==(const CachePerformanceMetrics&) const = default;
};

struct CachePerformanceReport {
    int64_t totalCachedItems = 0;
    double hitRate = 0;
    double averageRetrievalTime = 0;
    int64_t totalRequests = 0;
    int64_t totalHits = 0;
    WallTime generatedAt;
};

// The in-memory cache of analysis results. Entries live `conversationCacheTTL`; a sweep every
// 60 s drops the expired ones and, above `maxCacheSize` entries, the 25 least recently used; a
// check every 30 s publishes the figures and warns about a low hit rate or slow retrieval.
// Entries are keyed by the current user and session (see CacheScope) and forgotten on sign-out
// and when a session starts or ends. Thread-safe; the published figures change on the main loop.
class ContextCacheManager final : public SessionScopedCache {
public:
    static constexpr double conversationCacheTTL = 1800;
    static constexpr size_t maxCacheSize = 100;
    static constexpr size_t evictionBatch = 25;
    static constexpr Duration backgroundCleanupInterval = std::chrono::seconds(60);
    static constexpr Duration performanceCheckInterval = std::chrono::seconds(30);
    static constexpr double cacheRetrievalTarget = 0.01;  // seconds
    static constexpr double hitRateFloor = 0.6;

    // Schedules both timers on `loop`, from whichever thread constructs the manager.
    ContextCacheManager(MainLoop& loop, NotificationCenter& center);
    ContextCacheManager(const ContextCacheManager&) = delete;
    ContextCacheManager& operator=(const ContextCacheManager&) = delete;

    // Keeps the analysis under `key` in `scope` (replacing an entry of the same key). A write for
    // a scope that is no longer current is dropped: its session is over.
    void cacheConversationContext(const CacheScope& scope, const std::string& key,
                                  std::vector<ConversationSegment> segments,
                                  ConversationAnalysis analysis, CacheMetadata metadata);
    // The entry of `key` in the current scope, if present and not expired; counts a hit or miss.
    std::optional<CachedConversationContext> cachedConversationContext(const std::string& key);

    // Evicts the least recently used entries when there are more than maxCacheSize.
    void enforceCacheSizeLimit();
    // Drops the expired entries.
    void performCleanup();
    // Forgets every entry and zeroes the figures (the average retrieval time stays).
    void clearAllCaches();
    // The 30-second check: publishes the report's figures and logs the warnings.
    void checkCachePerformance();
    CachePerformanceReport generatePerformanceReport() const;

    // The screen integrator offers and asks for screen contexts; they are not kept.
    std::optional<MultiModalContext> getCachedMultiModalContext(const std::string& hash);
    void cacheMultiModalContext(const std::string& hash, const MultiModalContext& context);

    void sessionDidStart(const CacheScope& scope) override;
    void sessionDidEnd() override;
    CacheScope currentScope() const { return scope_.current(); }

    const Published<double>& cacheHitRate() const { return cacheHitRate_; }
    const Published<double>& averageRetrievalTime() const { return averageRetrievalTime_; }
    const Published<int64_t>& cacheSize() const { return cacheSize_; }
    const Published<CachePerformanceMetrics>& cachePerformanceMetrics() const {
        return cachePerformanceMetrics_;
    }

private:
    using ScopedKey = std::tuple<CacheScope, std::string>;
    using Store = std::map<ScopedKey, CachedConversationContext>;

    void evictLeastRecentlyUsed(Store& store);
    void updateCacheSize(const Store& store);
    void recordAccess(bool hit, double seconds);
    void startBackgroundCleanup();
    bool isExpired(const CachedConversationContext& entry) const;

    MainLoop& loop_;
    Clock& clock_;
    Guarded<Store> conversationContextCache_;
    Guarded<CachePerformanceMetrics> metrics_;
    Published<double> cacheHitRate_;
    Published<double> averageRetrievalTime_;
    Published<int64_t> cacheSize_;
    Published<CachePerformanceMetrics> cachePerformanceMetrics_;
    TimerHandle cleanupTimer_;
    TimerHandle performanceTimer_;
    CacheScopeTracker scope_;
};

}  // namespace velko
