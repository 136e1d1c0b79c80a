/*
 * Holds the state shared by the vector-store client. A change of session clears the result cache.
 * A failure timestamp decides whether memory stands in for the server. A set of deferred deletion
 * ids waits for the server to answer again. Reads are held back until 500 ms after the last
 * verified store. Waits go through the clock with the stopping token, and the connection is built
 * with that same token. Each shared field is Guarded and is read or written under its guard.
 */
#include "vectorstore/VectorStoreCore.h"

#include <chrono>
#include <utility>

#include "platform/Log.h"

namespace velko {
namespace {
// Reads wait until this long after the last verified store; for example, a store 200 ms ago leaves
// a 300 ms wait.
constexpr Duration indexingDelay = std::chrono::milliseconds(500);
}  // namespace

// connection_ takes stopping_'s token. That works only because stopping_ is declared before
// connection_ and so is built first.
VectorStoreCore::VectorStoreCore(Clock& clock, HttpClient& http, std::string baseUrl,
                                 CollectionLocation location, CurrentUserProvider& users,
                                 ConversationSessionSource& sessions)
    : clock_(clock),
      connection_(http, std::move(baseUrl), std::move(location), stopping_.token()),
      cache_(clock),
      users_(users),
      sessions_(sessions) {}

std::optional<ConversationSessionSource::Lookup> VectorStoreCore::currentOrNewSession() {
    auto lookup = sessions_.currentOrNewSession();
    if (lookup) noteSession(lookup->session.id);
    return lookup;
}

void VectorStoreCore::noteSession(const std::string& sessionId) {
    // std::exchange stores the new id and returns the old one inside a single guarded write, so
    // two racing callers each see a distinct previous id.
    const std::string previous =
        lastSessionId_.write([&](std::string& last) { return std::exchange(last, sessionId); });
    // The first session (no previous id) and a repeat of the same id keep the cache. Only a switch
    // between two known sessions clears it.
    if (previous.empty() || previous == sessionId) return;
    cache_.clear();
    Log::line("🧹", "ChromaDB CACHE", "Cleared cached results for new session " + sessionId);
}

bool VectorStoreCore::usesMemory() const {
    const auto since = memorySince_.get();
    // Switched at t=0, a call at t=14 s answers true and one at t=15 s answers false, so the
    // server is tried again.
    return since && clock_.now() - *since < serverRetryInterval;
}

void VectorStoreCore::switchToMemory() {
    memorySince_.set(clock_.now());
}

void VectorStoreCore::deferDeletions(const std::vector<std::string>& ids) {
    // A set: an id deferred twice is held once.
    deferredDeletions_.write([&](auto& deferred) { deferred.insert(ids.begin(), ids.end()); });
}

void VectorStoreCore::deletionsMade(const std::set<std::string>& ids) {
    deferredDeletions_.write([&](auto& deferred) {
        // Erasing an id that is not deferred does nothing, and ids deferred after the caller's
        // snapshot stay.
        for (const auto& id : ids) deferred.erase(id);
    });
}

bool VectorStoreCore::pause(Duration duration) {
    return clock_.sleepFor(duration, stopping_.token());
}

void VectorStoreCore::waitForIndexing() {
    const auto last = lastStorageTime_.get();
    // No verified store yet, so there is nothing to wait for.
    if (!last) return;
    const Duration elapsed = clock_.now() - *last;
    if (elapsed >= indexingDelay) return;
    const Duration remaining = indexingDelay - elapsed;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
    Log::line("⏳", "ChromaDB", "Waiting " + std::to_string(ms) + "ms for indexing...");
    // The result is ignored; a stop only ends the wait early.
    pause(remaining);
}

}  // namespace velko
