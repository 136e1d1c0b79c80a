/*
 * Keeps one optional session behind a mutex. Every read, creation and reset holds that lock, so a
 * get-or-start and a replacement never interleave.
 */
#include "vectorstore/ConversationSessionSource.h"

#include "platform/text/Uuid.h"

namespace velko {

BasicConversationSessionSource::BasicConversationSessionSource(const Clock& clock)
    : clock_(clock) {}

std::optional<ConversationSession> BasicConversationSessionSource::currentSession() const {
    std::lock_guard lock(mutex_);
    return session_;
}

std::optional<ConversationSessionSource::Lookup>
BasicConversationSessionSource::currentOrNewSession() {
    std::lock_guard lock(mutex_);
    // The check and the creation share one hold of the lock, so concurrent callers all receive the
    // same session and only the first sees started true.
    if (session_) return Lookup{*session_, false};
    session_ = makeSession();
    return Lookup{*session_, true};
}

ConversationSession BasicConversationSessionSource::startNewSession() {
    std::lock_guard lock(mutex_);
    session_ = makeSession();
    return *session_;
}

void BasicConversationSessionSource::endSession() {
    std::lock_guard lock(mutex_);
    session_.reset();
}

// A random UUID, the clock's current wall time and no participants.
ConversationSession BasicConversationSessionSource::makeSession() const {
    return ConversationSession{Uuid::random(), clock_.wallNow(), {}};
}

}  // namespace velko
