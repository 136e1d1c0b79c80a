#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/BackgroundJobs.h"
#include "platform/SerialQueue.h"
#include "vectorstore/SegmentOwner.h"
#include "vectorstore/SegmentReader.h"
#include "vectorstore/VectorStoreCore.h"

namespace velko {

// Stores segments: tags them with the signed-in user and the current session, refuses what the
// same speaker has just said, adds the record with its embedding, reads it back to verify it,
// and keeps it in memory (switching the client to memory) when anything on the server fails;
// what memory holds goes to the server after the next store that reaches it, or as soon as the
// fallback's probe finds the server answering again.
// A store returns once the server has taken the record: its verification, a second later, runs
// in the background, one after another in the order of the adds, so the next segment never
// waits behind it. Blocking: call from a worker.
class SegmentWriter {
public:
    // The per-request tag that lets a consolidated update through the duplicate check.
    static constexpr const char* consolidationUpdate = "consolidation_update";

    SegmentWriter(VectorStoreCore& core, SegmentReader& reader, TaskPool& pool)
        : core_(core), reader_(reader), verifications_("chromadb.verification", pool) {}

    // The new segment's id, or "duplicate-" and a fresh UUID when it was refused as a repetition.
    // Never fails. `requestMetadata` describes this call, not the segment, and is not stored.
    std::string storeSegment(const std::string& text, const std::optional<std::string>& speaker,
                             WallTime timestamp, SegmentMetadata metadata,
                             const SegmentMetadata& requestMetadata = {});
    // A record of what a user did (not speech): stored under `owner`, whoever is signed in by
    // now, and never refused as a repetition. The new record's id; never fails.
    std::string storeRecord(const std::string& text, const std::optional<std::string>& speaker,
                            WallTime timestamp, SegmentMetadata metadata,
                            const SegmentOwner& owner);
    // Whether the same speaker said the same text (case, surrounding blanks aside) in the last
    // 10 s. Never fails.
    bool findDuplicateSegment(const std::string& text, const std::optional<std::string>& speaker,
                              const SegmentMetadata& requestMetadata = {});
    // The fallback's probe: when the server answers its heartbeat, what memory holds is written
    // to it at once, without waiting for someone to speak, and the server is the store again.
    // Never fails.
    void writeBackHeldSegments();
    // Blocks until the verifications of the stores so far have finished (a stopped client's
    // fail at once, keeping their segments in memory).
    void waitForVerifications() const { verifying_.waitUntilDone(); }

private:
    void tagUser(SegmentMetadata& metadata) const;
    void tagSession(SegmentMetadata& metadata, WallTime timestamp);
    // Adds the tagged segment to the server, or to memory when the server fails it.
    std::string store(ConversationSegment segment);
    std::string keepInMemory(ConversationSegment segment);
    // Whether memory held nothing the server has not got by the end.
    bool writeMemoryToServer();
    std::set<std::string> storedIds(const std::string& endpoint, const Segments& segments);
    void ensureCollection();
    // Posts an add; when the collection has gone since its id was learnt, makes it again and
    // posts once more.
    HttpResponse postAdd(const nlohmann::json& body, bool logged);
    void addSegmentToCollection(const ConversationSegment& segment);
    // In the background: verifies the record added at `addedAt`, then logs it stored, or keeps
    // it in memory as a failed store.
    void verifyLater(ConversationSegment segment, TimePoint addedAt);
    void verifyWithRetries(const std::string& id, TimePoint addedAt);
    // Reads the record back once `due` has come.
    bool verifyStorage(const std::string& id, TimePoint due);
    void runStorageDiagnostics();
    std::string fallBackToMemory(ConversationSegment segment, const std::exception& error);

    VectorStoreCore& core_;
    SegmentReader& reader_;
    SerialQueue verifications_;
    BackgroundJobs verifying_;
};

}  // namespace velko
