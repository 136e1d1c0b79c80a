#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "llm/ContextSegmentSource.h"
#include "memory/analysis/CacheScope.h"
#include "memory/analysis/WeightedSegmentSource.h"
#include "platform/Clock.h"
#include "platform/Guarded.h"
#include "platform/NotificationCenter.h"

namespace velko {

// Picks the segments that matter for a question: the most recent of the store's weighted
// segments mixed with those sharing a word with the query, scored and ordered. Each answer is
// kept under its query for 10 minutes, at most 100 answers, in the current user's session only.
// Thread-safe.
class FastContextRetrieval final : public ContextSegmentSource, public SessionScopedCache {
public:
    static constexpr size_t maxCacheSize = 100;
    static constexpr Duration cacheExpiration = std::chrono::minutes(10);

    FastContextRetrieval(WeightedSegmentSource& store, Clock& clock, NotificationCenter& center);

    // At most `limit` segments for `query` (the limit is not part of the cache key). Blocks on
    // the store's retrieval on a miss; never fails.
    std::vector<ConversationSegment> getFastContext(const std::string& query, int limit) override;

    void sessionDidStart(const CacheScope& scope) override;
    void sessionDidEnd() override;

    // Running mean of the retrieval time (seconds) and the number of retrievals.
    double averageRetrievalTime() const;
    int64_t retrievalCount() const;

    // The steps of a retrieval.
    static bool matchesQuery(const ConversationSegment& segment, const std::string& query);
    std::vector<ConversationSegment> rankSegments(const std::vector<ConversationSegment>& recent,
                                                  const std::vector<ConversationSegment>& matches,
                                                  size_t limit) const;

private:
    struct CachedContext {
        std::vector<ConversationSegment> segments;
        TimePoint timestamp;
    };
    using ScopedQuery = std::tuple<CacheScope, std::string>;
    struct Statistics {
        double averageRetrievalTime = 0;
        int64_t retrievalCount = 0;
    };

    std::optional<std::vector<ConversationSegment>> getCachedContext(const ScopedQuery& key);
    void cacheContext(const ScopedQuery& key, std::vector<ConversationSegment> segments);
    static void evictOldestContext(std::map<ScopedQuery, CachedContext>& contexts);
    void recordRetrieval(TimePoint start);

    WeightedSegmentSource& store_;
    Clock& clock_;
    Guarded<std::map<ScopedQuery, CachedContext>> recentContexts_;
    Guarded<Statistics> statistics_;
    CacheScopeTracker scope_;
};

}  // namespace velko
