#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/ConversationSegment.h"
#include "model/CurrentUserProvider.h"
#include "platform/BackgroundJobs.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"
#include "platform/net/Http.h"
#include "vectorstore/ChromaConnection.h"
#include "vectorstore/ConversationSessionSource.h"
#include "vectorstore/FallbackJournal.h"
#include "vectorstore/RelevanceQuery.h"
#include "vectorstore/SegmentReader.h"
#include "vectorstore/SegmentSweeper.h"
#include "vectorstore/SegmentWriter.h"
#include "vectorstore/VectorStoreCore.h"

namespace velko {

// What a consolidation's replacement did: the merged segment's id, and whether the segment it
// replaces is gone (a failed delete leaves it for a later clean-up).
struct SegmentReplacement {
    std::string id;
    bool replacedRemoved = false;
};

// The system's only client of the ChromaDB server that holds the conversation segments: every
// store and read is scoped to the signed-in user and the current conversation session, and the
// client falls back to memory while the server fails it, trying the server again now and then.
//
// Every operation that talks to the server or waits blocks the calling thread: call them from a
// TaskPool worker, never from the main thread. None of the reads reports a failure; storing
// always answers an id; the clean-ups say which of them throw.
class ChromaDBManager {
public:
    using ConversationSegment = velko::ConversationSegment;

    struct Environment {
        MainLoop& loop;  // its clock times every wait of the client
        TaskPool& pool;
        HttpClient& http;
        UserDefaults& defaults;
        NotificationCenter& notifications;
        CurrentUserProvider& users;
        ConversationSessionSource& sessions;
    };

    // Reads the address ("ChromaDB_URL", else the hosted server), follows its changes, and
    // makes sure the collection exists in the background. With a `fallbackJournal` file, what
    // the memory fallback holds is kept there too; what an earlier client left there of the
    // current session is taken back and written to the server as soon as it answers, and what
    // it left of ended sessions is dropped.
    explicit ChromaDBManager(const Environment& environment, CollectionLocation location = {},
                             std::filesystem::path fallbackJournal = {});
    // Ends the waits and requests of its background work and waits for that work to finish.
    ~ChromaDBManager();
    // Ends the waits of its background work and of the calls in flight (they fail as
    // cancelled) and refuses new waits. For shutting down what is built on the client first.
    void stop() { core_.stop(); }
    ChromaDBManager(const ChromaDBManager&) = delete;
    ChromaDBManager& operator=(const ChromaDBManager&) = delete;

    std::string baseURL() const { return core_.connection().baseUrl(); }
    std::string collectionsEndpoint() const { return core_.connection().collectionsEndpoint(); }
    bool isUsingInMemoryFallback() const { return core_.usesMemory(); }
    std::size_t inMemorySegmentCount() const { return core_.memory().count(); }
    // True while the memory fallback holds segments the server has not got; false again once
    // they are written back. Changes on the main loop.
    const Published<bool>& isHoldingSegmentsOffline() const { return holdingOffline_; }
    // Why the fallback's journal of an earlier run could not be read, for the user; the file
    // is then kept aside, never deleted.
    const std::optional<std::string>& fallbackJournalProblem() const { return journalProblem_; }
    // Whether the server's heartbeat answers 200; throws connectionError when nothing answers.
    bool testConnection() { return core_.connection().testConnection(); }

    // The new segment's id ("duplicate-..." for a repetition refused), once the server has taken
    // it or memory holds it; its verification follows in the background. `requestMetadata` tags
    // this call only: {"consolidation_update": "true"} lets a repetition through.
    std::string storeSegment(const std::string& text, const std::optional<std::string>& speaker,
                             WallTime timestamp, SegmentMetadata metadata,
                             const SegmentMetadata& requestMetadata = {});
    // Blocks until the stores so far are verified, or kept in memory when that failed.
    void waitForVerifications() const { writer_.waitForVerifications(); }
    // Who a record made now belongs to: the signed-in user and the current session (started when
    // there is none); none when nobody is signed in.
    std::optional<SegmentOwner> currentOwner();
    // A record of what a user did, stored under `owner` whoever is signed in by then.
    std::string storeRecord(const std::string& text, const std::optional<std::string>& speaker,
                            WallTime timestamp, SegmentMetadata metadata,
                            const SegmentOwner& owner) {
        return writer_.storeRecord(text, speaker, timestamp, std::move(metadata), owner);
    }
    // Consolidation: stores the merged text first, then removes the segment it replaces, so a
    // failed store never loses the text.
    SegmentReplacement replaceSegment(const std::string& replacedId, const std::string& text,
                                      const std::optional<std::string>& speaker, WallTime timestamp,
                                      SegmentMetadata metadata);

    Segments getAllSegments(int limit) { return reader_.getAllSegments(limit); }
    Segments fetchSegments(int limit) { return reader_.fetchSegments(limit); }
    Segments getAllSegmentsForUser(const std::string& userId, int limit) {
        return reader_.getAllSegmentsForUser(userId, limit);
    }
    Segments getSessionSegments(const std::string& userId, WallTime sessionStart, int limit) {
        return reader_.getSessionSegments(userId, sessionStart, limit);
    }
    Segments getRecentSegments(int limit, std::optional<WallTime> since = std::nullopt) {
        return reader_.getRecentSegments(limit, since);
    }
    Segments getRecentSegmentsForUser(const std::string& userId, int limit,
                                      std::optional<WallTime> since = std::nullopt) {
        return reader_.getRecentSegmentsForUser(userId, limit, since);
    }
    Segments queryRelevantSegments(const std::string& query, int limit,
                                   const std::optional<TimeRange>& range = std::nullopt) {
        return relevance_.queryRelevantSegments(query, limit, range);
    }
    Segments queryRelevantSegmentsCached(const std::string& query, int limit,
                                         const std::optional<TimeRange>& range = std::nullopt) {
        return relevance_.queryRelevantSegmentsCached(query, limit, range);
    }
    Segments memorySegmentsOfCurrentUser(WallTime cutoff) {
        return reader_.memorySegmentsOfCurrentUser(cutoff);
    }

    void deleteSegments(const std::vector<std::string>& ids) { sweeper_.deleteSegments(ids); }
    void clearAllConversationData() { sweeper_.clearAllConversationData(); }
    void cleanupOtherSessions(const std::optional<std::string>& keptSessionId) {
        sweeper_.cleanupOtherSessions(keptSessionId);
    }
    // The session ends: drops cached results and sweeps the other sessions on a task of its
    // own; returns at once, from any thread.
    void endSessionWithCleanup(const std::string& sessionId);
    void performManualCleanup() { sweeper_.performManualCleanup(); }
    void performAggressiveCleanup() { sweeper_.performAggressiveCleanup(); }
    void pruneSegments(WallTime cutoff) { sweeper_.pruneSegments(cutoff); }

    // How often the fallback asks the server whether it answers again, while it holds segments.
    static constexpr Duration probeInterval = VectorStoreCore::serverRetryInterval;

private:
    void openJournal(std::filesystem::path file);
    void memoryChanged();
    // On the main loop: writes back what memory holds, then makes the deletions the server could
    // not take, unless a probe is under way already.
    void probeServer();
    void handleURLChange();
    void handleAccountEnded();
    // Runs `work` on the pool; the destructor waits for it.
    void runDetached(std::function<void()> work);

    UserDefaults& defaults_;
    TaskPool& pool_;
    VectorStoreCore core_;
    SegmentReader reader_;
    RelevanceQuery relevance_;
    SegmentWriter writer_;
    SegmentSweeper sweeper_;
    std::unique_ptr<FallbackJournal> journal_;
    std::optional<std::string> journalProblem_;
    std::mutex journalMutex_;   // one save at a time, each of the list as it is then
    bool heldOffline_ = false;  // the last value given to holdingOffline_; under journalMutex_
    Published<bool> holdingOffline_;
    std::atomic<bool> probing_{false};
    BackgroundJobs detached_;
    TimerHandle probeTimer_;
    ObserverToken urlObserver_;
    std::vector<ObserverToken> accountObservers_;
};

}  // namespace velko
