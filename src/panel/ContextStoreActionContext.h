/*
 * Adapts ConversationContextStore to ActionContextSource. Recent segments come from
 * getFastContextSegments and query matches from the store's fast context retrieval, which takes
 * its limit as an int.
 */
#pragma once

#include "memory/ConversationContextStore.h"
#include "panel/ActionContextRetrieval.h"

namespace velko {

// The context store as the smart panel's action context comes from it.
class ContextStoreActionContext final : public ActionContextSource {
public:
    explicit ContextStoreActionContext(ConversationContextStore& store) : store_(store) {}

    std::vector<ConversationSegment> recentContextSegments(std::size_t limit) override {
        return store_.getFastContextSegments(limit);
    }
    std::vector<ConversationSegment> fastContext(const std::string& query,
                                                 std::size_t limit) override {
        // A limit beyond the range of int does not survive this conversion unchanged.
        return store_.fastContextRetrieval().getFastContext(query, static_cast<int>(limit));
    }

private:
    ConversationContextStore& store_;
};

}  // namespace velko
