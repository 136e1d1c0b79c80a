#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/ConversationSegment.h"
#include "vectorstore/RelevanceQuery.h"

namespace velko {

// The vector store's search for conversation similar to a text. Blocking; may throw.
class SimilarSegmentQuery {
public:
    virtual ~SimilarSegmentQuery() = default;
    virtual std::vector<ConversationSegment> queryRelevantSegments(const std::string& query,
                                                                   int limit,
                                                                   const TimeRange& range) = 0;
};

// The conversation memory's recency-weighted recent segments. Blocking; may throw (for one,
// when nobody is signed in).
using RecentSegmentSource = std::function<std::vector<ConversationSegment>()>;

}  // namespace velko
