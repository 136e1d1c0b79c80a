#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "insight/AnalysisEngines.h"
#include "memory/ConversationContextStore.h"
#include "model/CurrentUserProvider.h"
#include "platform/Guarded.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"
#include "support/FakeEngines.h"
#include "support/LogCapture.h"

namespace velko::test {

// One stored segment as the fake storage saw it.
struct StoredCall {
    std::string id;
    std::string text;
    std::optional<std::string> speaker;
    WallTime timestamp;
    SegmentMetadata metadata;
    std::optional<std::string> replaced;  // the id a replacement removed
};

// The vector store as the context store sees it, in memory, with failures a test switches on.
class FakeSegmentStorage final : public SegmentStorage {
public:
    std::string storeSegment(const std::string& text, const std::optional<std::string>& speaker,
                             WallTime timestamp, const SegmentMetadata& metadata) override;
    SegmentReplacement replaceSegment(const std::string& replacedId, const std::string& text,
                                      const std::optional<std::string>& speaker, WallTime timestamp,
                                      const SegmentMetadata& metadata) override;
    std::vector<ConversationSegment> getSessionSegments(const std::string& userId,
                                                        WallTime sessionStart, int limit) override;
    std::vector<ConversationSegment> memorySegmentsOfCurrentUser(WallTime cutoff) override;
    std::vector<ConversationSegment> queryRelevantSegments(const std::string&, int) override {
        return {};
    }
    void pruneSegments(WallTime cutoff) override;
    void endSessionWithCleanup(const std::string& sessionId) override;

    // Every store and replacement, in order; and the segments kept (replaced ones removed).
    Guarded<std::vector<StoredCall>> calls;
    Guarded<std::vector<ConversationSegment>> kept;
    // What the session read answers; when unset, the kept segments, newest first.
    Guarded<std::optional<std::vector<ConversationSegment>>> sessionAnswer;
    Guarded<std::vector<ConversationSegment>> memorySegments;
    Guarded<std::vector<WallTime>> prunes;
    Guarded<std::vector<std::string>> endedSessions;
    std::atomic<int> sessionReads{0};
    std::atomic<int> storeFailures{0};  // the next n stores throw
    std::atomic<bool> replaceFails{false};
    std::atomic<bool> deleteFails{false};  // replacements store but leave the old segment
    std::atomic<bool> pruneFails{false};
    // Runs first in every store (set before the store is used): holds one at a gate.
    std::function<void(const SegmentMetadata&)> beforeStore;

private:
    std::string keep(const std::string& text, const std::optional<std::string>& speaker,
                     WallTime timestamp, const SegmentMetadata& metadata,
                     std::optional<std::string> replaced);
    std::atomic<int> nextId_{1};
};

// One store per test on a virtual clock, with fake storage and engines, a temporary settings
// file for the participant registry, and a summary model the test answers.
class ContextStoreTest : public ::testing::Test {
protected:
    ContextStoreTest();
    ~ContextStoreTest() override;

    ConversationContextStore& store();
    void signIn(const std::string& id = "user-1");
    // Stores `text` now (plus `offset`) and lets the storing and consolidation finish.
    void say(const std::string& text, const std::optional<std::string>& speaker = "You",
             Duration offset = {});
    // Moves virtual time and settles.
    void advance(Duration d) { loop.advance(d); }
    WallTime now() { return loop.clock().wallNow(); }
    std::vector<StoredCall> stored() { return storage.calls.get(); }
    // Runs the weighted retrieval on a worker.
    std::vector<ConversationSegment> weighted();

    ManualMainLoop loop;
    TaskPool pool{16};
    LogCapture log;
    std::filesystem::path folder;
    std::unique_ptr<UserDefaults> defaults;
    NotificationCenter notifications;
    SettableCurrentUser users;
    const InputValidator validator{};
    FakeSegmentStorage storage;
    FakeEngines fakeEngines;
    AnalysisEngines engines = fakeEngines.engines();
    std::unique_ptr<ParticipantManager> participants;
    std::unique_ptr<ContextCacheManager> caches;
    std::unique_ptr<RequestDeduplicationCache> deduplication;
    // The summary model: answers `summaryText`, or throws when `summaryFails`.
    Guarded<std::string> summaryText{std::string("• The summary")};
    std::atomic<bool> summaryFails{false};
    std::atomic<int> summaryCalls{0};
    // While set, the summary model waits (on the clock) once it has been asked.
    std::atomic<bool> summaryHeld{false};
    std::atomic<bool> summaryAsked{false};
    void releaseSummary();
    // The storage the store is built with when set; else the fake.
    SegmentStorage* storageOverride = nullptr;
    // The engines the store is built with when set; else the fakes.
    AnalysisEngines* enginesOverride = nullptr;
    // Who is signed in, as the store asks, when set; else `users`.
    CurrentUserProvider* usersOverride = nullptr;
    // The engines' caches the store tells of its sessions.
    std::vector<SessionScopedCache*> sessionCaches;

    // Lets the store's work finish and destroys it, before the peers it uses go.
    void destroyStore();
    // Destroys it at once, the loop standing still: as the main thread ends the memory.
    void destroyStoreNow() { store_.reset(); }

private:
    std::unique_ptr<ConversationContextStore> store_;
};

ConversationSegment segmentAt(const std::string& id, const std::string& text, WallTime timestamp,
                              const std::optional<std::string>& speaker = std::nullopt);

}  // namespace velko::test
