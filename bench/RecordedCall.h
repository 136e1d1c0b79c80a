#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "analysis/stages/SegmentSources.h"
#include "platform/Guarded.h"
#include "vectorstore/RelevanceQuery.h"

namespace velko {

// A whole call as the store keeps it, searched the way its in-memory path searches; a benchmark
// may switch the search off so that the store's share shows.
class RecordedCall final : public SimilarSegmentQuery {
public:
    std::vector<ConversationSegment> queryRelevantSegments(const std::string& query, int limit,
                                                           const TimeRange& range) override {
        if (!searchesStore) return {};
        return performTextSearch(query, segments.get(), static_cast<std::size_t>(limit), range);
    }
    // The newest `count` segments, oldest first.
    std::vector<ConversationSegment> newest(std::size_t count) const {
        return segments.read([count](const auto& all) {
            const auto kept = static_cast<long>(std::min(all.size(), count));
            return std::vector<ConversationSegment>(all.end() - kept, all.end());
        });
    }

    Guarded<std::vector<ConversationSegment>> segments;
    bool searchesStore = true;
};

}  // namespace velko
