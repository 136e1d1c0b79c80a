/*
 * Adapts the context store to the toolbar's session interface, passing each call straight through.
 */
#pragma once

#include "memory/ConversationContextStore.h"
#include "overlay/ConversationSessions.h"

namespace velko {

// The context store's sessions for the toolbar's listening.
class ContextStoreSessions final : public ConversationSessions {
public:
    explicit ContextStoreSessions(ConversationContextStore& store) : store_(store) {}

    void startSession() override { store_.startSession(); }
    void endConversationSession() override { store_.endConversationSession(); }
    std::string currentConversationSummary() const override {
        // Waits on the store's future with get() before returning the summary.
        return store_.currentConversationSummary().get();
    }

private:
    // Not owned: the store must outlive this adapter.
    ConversationContextStore& store_;
};

}  // namespace velko
