#pragma once

#include <vector>

#include "memory/analysis/CacheScope.h"
#include "model/ConversationSegment.h"

namespace velko {

// The context store's recency-weighted view of the current session, as the fast retrieval and the
// enhanced summary read it.
class WeightedSegmentSource {
public:
    virtual ~WeightedSegmentSource() = default;

    // At most 15 segments of the current session, in the store's order (by recency score).
    // Blocks (call it from a pool worker); never fails.
    virtual std::vector<ConversationSegment> getTemporallyWeightedSegments() = 0;
    // Who is asking now: the signed-in user and the current session. Any thread.
    virtual CacheScope currentScope() const = 0;
};

}  // namespace velko
