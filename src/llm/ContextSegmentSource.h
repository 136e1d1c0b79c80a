#pragma once

#include <string>
#include <vector>

#include "model/ConversationSegment.h"

namespace velko {

// The conversation memory's fast retrieval, as the context-and-screen question uses it.
class ContextSegmentSource {
public:
    virtual ~ContextSegmentSource() = default;

    // At most `maxCount` recent segments relevant to `query`. Blocks (call it from a pool
    // worker); throws when the retrieval fails.
    virtual std::vector<ConversationSegment> getFastContext(const std::string& query,
                                                            int maxCount) = 0;

    // A source without a conversation memory behind it: it finds nothing.
    static ContextSegmentSource& none();
};

}  // namespace velko
