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

    // The process's source: it asks whichever source the conversation memory installed (it is
    // created after the language-model client), and finds nothing until one is.
    static ContextSegmentSource& installed();
    // `source` must outlive the process's use of it; nullptr uninstalls.
    static void install(ContextSegmentSource* source);
};

}  // namespace velko
