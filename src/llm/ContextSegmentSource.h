#pragma once

#include <mutex>
#include <shared_mutex>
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
        std::shared_lock lock(mutex_);
        return forwarded_ ? forwarded_->getFastContext(query, maxCount)
                          : std::vector<ConversationSegment>{};
    }

    // `source` must stay alive until it is replaced; nullptr forwards to nothing. Waits for the
    // retrievals still running in the source it replaces, so that it may go once this returns.
    void forwardTo(ContextSegmentSource* source) {
        std::unique_lock lock(mutex_);
        forwarded_ = source;
    }

private:
    std::shared_mutex mutex_;
    ContextSegmentSource* forwarded_ = nullptr;
};

}  // namespace velko
