#pragma once

#include <string>

namespace velko {

// The conversation memory's session, as the toolbar drives it.
class ConversationSessions {
public:
    virtual ~ConversationSessions() = default;
    virtual void startSession() = 0;
    // Flushes what is pending and ends the session.
    virtual void endConversationSession() = 0;
    virtual std::string currentConversationSummary() const = 0;
};

}  // namespace velko
