#pragma once

#include <atomic>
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

// The source the language-model client is built with: the conversation memory starts after the
// client (once someone has signed in), so this asks whichever memory is forwarded to at the
// moment of each call, and finds nothing while there is none.
class ContextSegmentRelay final : public ContextSegmentSource {
public:
    std::vector<ConversationSegment> getFastContext(const std::string& query,
                                                    int maxCount) override {
        auto* source = forwarded_.load();
        return source ? source->getFastContext(query, maxCount)
                      : std::vector<ConversationSegment>{};
    }

    // `source` must stay alive until it is replaced; nullptr forwards to nothing.
    void forwardTo(ContextSegmentSource* source) { forwarded_.store(source); }

private:
    std::atomic<ContextSegmentSource*> forwarded_{nullptr};
};

}  // namespace velko
