#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "vectorstore/SegmentFilters.h"
#include "vectorstore/SegmentReader.h"
#include "vectorstore/VectorStoreCore.h"

namespace velko {

// Both ends included.
struct TimeRange {
    WallTime start;
    WallTime end;
    bool contains(WallTime time) const { return start <= time && time <= end; }
};

// The segments whose lower-cased text contains a query word of more than two characters, in
// their given order, within `range` when there is one. When nothing matches, the newest
// `limit` segments, whatever the range.
Segments performTextSearch(const std::string& query, const Segments& segments, std::size_t limit,
                           const std::optional<TimeRange>& range);

// The signed-in user's segments of the current session that relate to a text. Blocking: call
// from a worker.
class RelevanceQuery {
public:
    RelevanceQuery(VectorStoreCore& core, SegmentReader& reader) : core_(core), reader_(reader) {}

    Segments queryRelevantSegments(const std::string& query, int limit,
                                   const std::optional<TimeRange>& range);
    // The same, answered from the result cache for 30 s.
    Segments queryRelevantSegmentsCached(const std::string& query, int limit,
                                         const std::optional<TimeRange>& range);

    // The query's part of its cache key: "<query>_<limit>_<range start in seconds since 1970>".
    static std::string cacheDetail(const std::string& query, int limit,
                                   const std::optional<TimeRange>& range);

private:
    WallTime sessionStart() const;
    Segments search(const std::string& userId, const std::string& sessionId,
                    const std::string& query, int limit, const std::optional<TimeRange>& range);

    VectorStoreCore& core_;
    SegmentReader& reader_;
};

}  // namespace velko
