#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vectorstore/SegmentReader.h"
#include "vectorstore/VectorStoreCore.h"

namespace velko {

// Removes stored segments: by id, the signed-in user's other sessions, everything old at
// start-up, everything before a date, and all of the signed-in user's data. Deletes go out in
// batches of 50 ids with a 100 ms pause after each. While the client uses memory, they remove
// from memory, and the server's copies are deleted once it answers again. Blocking: call from a
// worker.
class SegmentSweeper {
public:
    SegmentSweeper(VectorStoreCore& core, SegmentReader& reader) : core_(core), reader_(reader) {}

    // One request for all `ids` (none for an empty list). Throws connectionError for an answer
    // other than 200, and transport failures as they are; either way the ids are deferred.
    void deleteSegments(const std::vector<std::string>& ids);
    // Makes the deletions deferred while the server was away; those it fails again stay
    // deferred. Answers whether none is left.
    bool makeDeferredDeletions();
    // Removes every segment of the signed-in user, and only theirs. Throws deletionError when
    // nobody is signed in or the user's segments cannot be listed.
    void clearAllConversationData();
    // Removes the signed-in user's segments of other sessions older than 30 minutes. Returns
    // without deleting when the kept id is missing or malformed, or nobody is signed in; throws
    // when a batch fails.
    void cleanupOtherSessions(const std::optional<std::string>& keptSessionId);
    void performManualCleanup();
    void performAggressiveCleanup();
    // Removes the signed-in user's segments timed before `cutoff`, in all their sessions. Throws
    // when the list or a batch fails.
    void pruneSegments(WallTime cutoff);

    // At least 9 characters and a "-": the form of the session ids we create.
    static bool isValidSessionId(const std::optional<std::string>& id);

private:
    void deleteOnServer(const std::vector<std::string>& ids);
    // Batches of 50, a 100 ms pause after each; with a verb, each batch is logged
    // ("<verb> batch 2/3 (50 segments)"). A failed batch ends it.
    void deleteInBatches(const std::vector<std::string>& ids, std::string_view verb);
    // Every id the server lists for `where`. Throws deletionError when it cannot list them.
    std::vector<std::string> segmentIdsWhere(const nlohmann::json& where);
    void pruneInMemory(WallTime cutoff);
    static Segments selectForAggressiveCleanup(const Segments& segments, WallTime cutoff,
                                               const std::optional<std::string>& currentSessionId);

    VectorStoreCore& core_;
    SegmentReader& reader_;
};

}  // namespace velko
