#include "vectorstore/ConversationSessionSource.h"

#include <atomic>

#include "platform/MainLoop.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

std::atomic<ConversationSessionSource*> installedSource{nullptr};

// Asks whichever source is installed at the moment of each call.
class ProcessSessionSource final : public ConversationSessionSource {
public:
    std::optional<ConversationSession> currentSession() const override {
        return source().currentSession();
    }
    std::optional<Lookup> currentOrNewSession() override { return source().currentOrNewSession(); }

private:
    static ConversationSessionSource& source() {
        auto* installed = installedSource.load();
        return installed ? *installed : BasicConversationSessionSource::shared();
    }
};

}  // namespace

ConversationSessionSource& ConversationSessionSource::shared() {
    static ProcessSessionSource source;
    return source;
}

void ConversationSessionSource::installShared(ConversationSessionSource& source) {
    installedSource.store(&source);
}

BasicConversationSessionSource::BasicConversationSessionSource(const Clock& clock)
    : clock_(clock) {}

std::optional<ConversationSession> BasicConversationSessionSource::currentSession() const {
    std::lock_guard lock(mutex_);
    return session_;
}

std::optional<ConversationSessionSource::Lookup>
BasicConversationSessionSource::currentOrNewSession() {
    std::lock_guard lock(mutex_);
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

BasicConversationSessionSource& BasicConversationSessionSource::shared() {
    static auto* source = new BasicConversationSessionSource(MainLoop::main().clock());
    return *source;
}

ConversationSession BasicConversationSessionSource::makeSession() const {
    return ConversationSession{Uuid::random(), clock_.wallNow(), {}};
}

}  // namespace velko
