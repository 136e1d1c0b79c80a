#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "memory/SegmentStorage.h"
#include "memory/analysis/ContextCacheManager.h"
#include "model/ConversationSegment.h"
#include "model/CurrentUserProvider.h"
#include "platform/Clock.h"

namespace velko {

// The recency-weighted window of the conversation that the analyses read: the current session's
// segments from the vector store (memory's when the store cannot answer), kept for 5 s for the
// user and session they were read for. Any thread; reads block: pool workers only.
class WeightedRetrieval {
public:
    using Segments = std::vector<ConversationSegment>;
    // Whose conversation is read now, and since when.
    struct Session {
        CacheScope scope;
        std::optional<WallTime> startTime;
    };

    static constexpr double contextWindowSeconds = 1800.0;
    static constexpr double cacheTTL = 5.0;

    WeightedRetrieval(SegmentStorage& storage, CurrentUserProvider& users, const Clock& clock,
                      std::function<Session()> session);

    // Never fails: a failed read falls back to memory and is not kept.
    Segments getTemporallyWeightedSegments();
    Segments getFastContextSegments(std::size_t limit);
    // What was read no longer stands (a segment stored, a session begun or ended): the next read
    // asks the store, and a read under way when this was called is not kept.
    void forget();
    // Moves on with every forget(): what an analysis read, to tell whether anything is new.
    std::uint64_t generation() const;

private:
    struct Cached {
        Segments segments;
        CacheScope scope;
        TimePoint storedAt;
    };

    Segments weightedFromStorage(const Session& session, WallTime now);
    Segments memoryFallback(WallTime now);
    void keep(const Segments& segments, const CacheScope& scope, std::uint64_t generation);

    SegmentStorage& storage_;
    CurrentUserProvider& users_;
    const Clock& clock_;
    std::function<Session()> session_;
    mutable std::mutex mutex_;
    std::optional<Cached> cached_;
    std::uint64_t generation_ = 0;
};

}  // namespace velko
