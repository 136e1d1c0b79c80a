#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace velko {

// The current conversation session: the unit that scopes stored segments.
struct ConversationSession {
    std::string id;  // upper-case UUID text
    WallTime startTime;
    std::vector<std::string> participants;
};

// What the vector-store client needs of the conversation memory's session: the current one, and
// getting or starting one. Implementations are safe to call from any thread.
class ConversationSessionSource {
public:
    struct Lookup {
        ConversationSession session;
        bool started = false;  // whether this call started it
    };

    virtual ~ConversationSessionSource() = default;

    virtual std::optional<ConversationSession> currentSession() const = 0;
    // The current session, or a new one when there is none, in one atomic step: callers racing
    // here all get the same session. Nothing when no session can be started.
    virtual std::optional<Lookup> currentOrNewSession() = 0;
};

// Holds the session itself until the conversation memory takes over this role.
class BasicConversationSessionSource final : public ConversationSessionSource {
public:
    explicit BasicConversationSessionSource(const Clock& clock);

    std::optional<ConversationSession> currentSession() const override;
    std::optional<Lookup> currentOrNewSession() override;
    // Replaces the current session with a new one and answers it.
    ConversationSession startNewSession();
    void endSession();

private:
    ConversationSession makeSession() const;

    const Clock& clock_;
    mutable std::mutex mutex_;
    std::optional<ConversationSession> session_;
};

// The session source the vector-store client is built with: it holds the session itself until
// the conversation memory, which is built on that client, takes the role over, and again after
// the memory has gone. Safe to call from any thread.
class ConversationSessionRelay final : public ConversationSessionSource {
public:
    explicit ConversationSessionRelay(const Clock& clock) : holder_(clock) {}

    std::optional<ConversationSession> currentSession() const override {
        std::shared_lock lock(mutex_);
        return source().currentSession();
    }
    std::optional<Lookup> currentOrNewSession() override {
        std::shared_lock lock(mutex_);
        return source().currentOrNewSession();
    }

    // `source` must stay alive until it is replaced; nullptr hands the role back to the holder.
    // Waits for the calls still running in the source it replaces, so that it may go once this
    // returns.
    void forwardTo(ConversationSessionSource* source) {
        std::unique_lock lock(mutex_);
        forwarded_ = source;
    }

private:
    ConversationSessionSource& source() const { return forwarded_ ? *forwarded_ : holder_; }

    mutable BasicConversationSessionSource holder_;
    mutable std::shared_mutex mutex_;
    ConversationSessionSource* forwarded_ = nullptr;
};

}  // namespace velko
