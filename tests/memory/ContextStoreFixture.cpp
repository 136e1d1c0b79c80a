/*
 * Implements an in-memory segment storage and the fixture that builds one ConversationContextStore
 * per test. The fake storage logs every store and replacement in `calls`, keeps a live list in
 * `kept` with replaced ids dropped, and answers session reads from `sessionAnswer` when a test
 * sets one, else from `kept`. The fixture makes a temporary folder for the settings file, builds
 * the store's peers, and builds the store lazily on the first `store()` call with any overrides in
 * place. It also injects a summary generator that a test can hold, fail or answer. Teardown
 * releases a held summary, then destroys the store, then flushes the settings before deleting the
 * folder.
 */
#include "ContextStoreFixture.h"

#include <algorithm>

#include "platform/text/Uuid.h"

namespace velko::test {

// Ids come from an atomic counter, so concurrent stores never share one. The log entry keeps the
// replaced id as given, while the kept entry always has none.
std::string FakeSegmentStorage::keep(const std::string& text,
                                     const std::optional<std::string>& speaker, WallTime timestamp,
                                     const SegmentMetadata& metadata,
                                     std::optional<std::string> replaced) {
    // The first call on a fresh storage yields "segment-1", the next "segment-2".
    const std::string id = "segment-" + std::to_string(nextId_++);
    calls.write([&](auto& all) {
        all.push_back({id, text, speaker, timestamp, metadata, replaced});
    });
    kept.write([&](auto& segments) {
        segments.push_back({id, text, speaker, timestamp, metadata, std::nullopt});
        // The removal runs after the push, but the new id is fresh, so only the old segment can
        // match.
        if (replaced) {
            std::erase_if(segments, [&](const auto& segment) { return segment.id == *replaced; });
        }
    });
    return id;
}

std::string FakeSegmentStorage::storeSegment(const std::string& text,
                                             const std::optional<std::string>& speaker,
                                             WallTime timestamp, const SegmentMetadata& metadata) {
    // The hook runs before the failure check, so a gated store is held even when it is about to
    // throw.
    if (beforeStore) beforeStore(metadata);
    // A countdown: with `storeFailures` at 2, the next two stores throw and the third is kept.
    if (storeFailures.load() > 0) {
        --storeFailures;
        throw std::runtime_error("store refused");
    }
    return keep(text, speaker, timestamp, metadata, std::nullopt);
}

SegmentReplacement FakeSegmentStorage::replaceSegment(const std::string& replacedId,
                                                      const std::string& text,
                                                      const std::optional<std::string>& speaker,
                                                      WallTime timestamp,
                                                      const SegmentMetadata& metadata) {
    // A refused replacement throws before anything is recorded. With `deleteFails` set, the new
    // segment is still kept, but the old one stays and `removed` comes back false.
    if (replaceFails) throw std::runtime_error("replacement refused");
    const bool removed = !deleteFails;
    return {keep(text, speaker, timestamp, metadata,
                 removed ? std::optional<std::string>(replacedId) : std::nullopt),
            removed};
}

std::vector<ConversationSegment> FakeSegmentStorage::getSessionSegments(const std::string&,
                                                                        WallTime, int limit) {
    // Counted before the answer is chosen, so a set `sessionAnswer` still counts; retrieval tests
    // read this count to tell a fetch from a cache hit.
    ++sessionReads;
    if (auto answer = sessionAnswer.get()) return *answer;
    // As the client answers: the newest, newest first; a missing speaker reads as "unknown".
    auto segments = kept.get();
    // The sort is stable, so equal timestamps keep their storage order. For three kept at t1 < t2
    // < t3 with limit 2, the answer is t3, t2.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
    if (segments.size() > static_cast<std::size_t>(limit)) segments.resize(limit);
    for (auto& segment : segments) segment.speaker = segment.speaker.value_or("unknown");
    return segments;
}

std::vector<ConversationSegment> FakeSegmentStorage::memorySegmentsOfCurrentUser(WallTime) {
    return memorySegments.get();
}

void FakeSegmentStorage::pruneSegments(WallTime cutoff) {
    // The cutoff is recorded before the throw, so a failed prune still appears in `prunes`.
    prunes.write([&](auto& all) { all.push_back(cutoff); });
    if (pruneFails) throw std::runtime_error("server gone");
}

void FakeSegmentStorage::endSessionWithCleanup(const std::string& sessionId) {
    endedSessions.write([&](auto& all) { all.push_back(sessionId); });
}

ContextStoreTest::ContextStoreTest()
    : folder(std::filesystem::temp_directory_path() / ("velko-memory-" + Uuid::random())) {
    std::filesystem::create_directories(folder);
    defaults = std::make_unique<UserDefaults>(folder / "settings.json", loop.clock());
    // The defaults must exist first: the participant manager is built over `*defaults`.
    participants = std::make_unique<ParticipantManager>(*defaults, loop.clock());
    caches = std::make_unique<ContextCacheManager>(loop, notifications);
    deduplication = std::make_unique<RequestDeduplicationCache>(loop);
}

ContextStoreTest::~ContextStoreTest() {
    // The release must come first: a generator waiting on the clock could otherwise keep the loop
    // run in `destroyStore` from finishing.
    releaseSummary();
    destroyStore();
    defaults->flush();  // its writer thread may still be saving into the folder
    std::filesystem::remove_all(folder);
}

void ContextStoreTest::destroyStore() {
    // The loop runs before the reset so posted work that reaches the store runs while it exists,
    // and again after so whatever the destruction posts runs before the peers go.
    loop.runUntilIdle();
    store_.reset();
    loop.runUntilIdle();
}

ConversationContextStore& ContextStoreTest::store() {
    // Built once: overrides take effect only when set before the first call.
    if (!store_) {
        store_ = std::make_unique<ConversationContextStore>(ConversationContextStore::Dependencies{
            loop, pool, usersOverride ? *usersOverride : users, validator,
            storageOverride ? *storageOverride : storage, *participants,
            enginesOverride ? *enginesOverride : engines, *caches, *deduplication, notifications,
            [this](ConversationContextStore& publisher) {
                // Records and publishes as the generator does, with the account it is given.
                return [this, &publisher](const ConversationContextStore::Segments&,
                                          std::uint64_t account) {
                    ++summaryCalls;
                    // Set before the wait, so a test can see the model was asked while it is still
                    // held.
                    summaryAsked = true;
                    // No deadline: the wait ends only when `releaseSummary` clears the flag and
                    // wakes the clock's waiters.
                    loop.clock().waitUntil(Clock::never(), [this] { return !summaryHeld.load(); });
                    // The failure comes after the hold and before anything is recorded.
                    if (summaryFails) throw std::runtime_error("model unavailable");
                    const std::string text = summaryText.get();
                    publisher.recordGeneratedSummary(text, now(), account);
                    // Recording happens on the calling thread, but publishing goes through the
                    // main loop, so the panels see the summary only once the loop runs.
                    loop.post([&publisher, text, account] {
                        publisher.publishSummary(text, publisher.currentConversationStage(),
                                                 account);
                    });
                    return text;
                };
            },
            sessionCaches});
    }
    return *store_;
}

void ContextStoreTest::releaseSummary() {
    // Clearing the flag alone wakes nobody; waking the clock's waiters makes the wait re-check its
    // predicate.
    summaryHeld = false;
    Clock::wakeWaiters();
}

void ContextStoreTest::signIn(const std::string& id) {
    users.set(SignedInUser{id, id + "@example.com"});
}

void ContextStoreTest::say(const std::string& text, const std::optional<std::string>& speaker,
                           Duration offset) {
    store().storeConversationSegment(text, speaker, now() + offset);
    // Storing and consolidation post work to the main loop; running it here lets a test inspect
    // the results at once.
    loop.runUntilIdle();
}

std::vector<ConversationSegment> ContextStoreTest::weighted() {
    auto& subject = store();
    // The retrieval runs on a worker while the main thread drives the loop, and the result is
    // taken once the loop is idle.
    auto future = pool.run([&subject] { return subject.getTemporallyWeightedSegments(); });
    loop.runUntilIdle();
    return future.get();
}

ConversationSegment segmentAt(const std::string& id, const std::string& text, WallTime timestamp,
                              const std::optional<std::string>& speaker) {
    return {id, text, speaker, timestamp, {}, std::nullopt};
}

}  // namespace velko::test
