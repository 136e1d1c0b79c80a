#pragma once

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/CurrentUserProvider.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/Guarded.h"
#include "vectorstore/ChromaConnection.h"
#include "vectorstore/ConversationSessionSource.h"
#include "vectorstore/InMemorySegmentStore.h"
#include "vectorstore/SegmentResultCache.h"

namespace velko {

// What the storing, reading and clean-up parts of the vector-store client share: the server,
// the memory fallback, the result cache, who is signed in, the session, and the clock that
// every wait of the client goes through.
class VectorStoreCore {
public:
    VectorStoreCore(Clock& clock, HttpClient& http, std::string baseUrl,
                    CollectionLocation location, CurrentUserProvider& users,
                    ConversationSessionSource& sessions);

    Clock& clock() { return clock_; }
    ChromaConnection& connection() { return connection_; }
    const ChromaConnection& connection() const { return connection_; }
    InMemorySegmentStore& memory() { return memory_; }
    const InMemorySegmentStore& memory() const { return memory_; }
    SegmentResultCache& cache() { return cache_; }

    // While on, storing and reading use memory only; the server is tried again once
    // `serverRetryInterval` has passed since it last failed, so a server that comes back is
    // used again and what memory held meanwhile is written to it.
    static constexpr Duration serverRetryInterval = std::chrono::seconds(15);
    bool usesMemory() const;
    void switchToMemory();
    // The server answered a store: memory is no longer the store.
    void serverAnswered() { memorySince_.set(std::nullopt); }

    std::optional<SignedInUser> currentUser() const { return users_.currentUser(); }
    std::optional<ConversationSession> currentSession() const { return sessions_.currentSession(); }
    // Gets or starts the session; results cached for an earlier session are dropped when a new
    // one shows up.
    std::optional<ConversationSessionSource::Lookup> currentOrNewSession();

    // Deletions the server could not take (it was away): made once it answers again, so that a
    // fragment replaced by a consolidation meanwhile does not outlive its replacement there.
    void deferDeletions(const std::vector<std::string>& ids);
    std::set<std::string> deferredDeletions() const { return deferredDeletions_.get(); }
    void deletionsMade(const std::set<std::string>& ids);

    // Sleeps on the clock; answers false when the client is going away.
    bool pause(Duration duration);
    // Ends every wait and request in flight; the client is going away.
    void stop() { stopping_.cancel(); }

    // A read waits until 0.5 s have passed since the last verified store, so that it sees it.
    void waitForIndexing();
    void recordVerifiedStore() { lastStorageTime_.set(clock_.now()); }

private:
    void noteSession(const std::string& sessionId);

    Clock& clock_;
    CancellationSource stopping_;
    ChromaConnection connection_;
    InMemorySegmentStore memory_;
    SegmentResultCache cache_;
    CurrentUserProvider& users_;
    ConversationSessionSource& sessions_;
    Guarded<std::optional<TimePoint>> memorySince_;
    Guarded<std::optional<TimePoint>> lastStorageTime_;
    Guarded<std::string> lastSessionId_;
    Guarded<std::set<std::string>> deferredDeletions_;
};

}  // namespace velko
