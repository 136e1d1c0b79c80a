/*
 * Keeps one cache entry per request hash, stamped with the clock's time when stored. A repeating
 * main-loop timer calls cleanupExpiredEntries, which drops each entry older than the deduplication
 * window and logs how many it dropped.
 */
#include "llm/RequestDeduplicationCache.h"

#include "platform/Log.h"

namespace velko {

RequestDeduplicationCache::RequestDeduplicationCache(MainLoop& loop)
    : clock_(loop.clock()),
      cleanupTimer_(loop.scheduleRepeating(cleanupInterval, [this] { cleanupExpiredEntries(); })) {}

void RequestDeduplicationCache::store(std::string requestHash, std::any response,
                                      RequestType requestType) {
    const TimePoint now = clock_.now();
    requestCache_.write([&](auto& cache) {
        // Storing under the same hash again overwrites the response and resets the timestamp.
        cache.insert_or_assign(requestHash,
                               CachedRequest{requestHash, std::move(response), now, requestType});
    });
}

size_t RequestDeduplicationCache::entryCount() const {
    return requestCache_.read([](const auto& cache) { return cache.size(); });
}

void RequestDeduplicationCache::cleanupExpiredEntries() {
    const TimePoint now = clock_.now();
    const size_t dropped = requestCache_.write([&](auto& cache) {
        return std::erase_if(cache, [&](const auto& entry) {
            // Strictly greater, so an entry stored at t=0 survives a sweep at exactly t=1 s and
            // goes at the next sweep, 60 s later.
            return now - entry.second.timestamp > deduplicationWindow;
        });
    });
    if (dropped > 0) {
        Log::print("🧹 [DEDUP] Cleaned up " + std::to_string(dropped) + " expired cache entries");
    }
}

}  // namespace velko
