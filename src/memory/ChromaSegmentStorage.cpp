/*
 * Forwards each storage call of the context store to the vector-store client, calling the client's
 * matching method with the same arguments and returning its result; relevant-segment queries go to
 * the client's cached query method. The client is fetched through the stored function at every
 * call rather than held, so it may be created after this object.
 */
#include "memory/ChromaSegmentStorage.h"

namespace velko {

// The function is only stored here; it must return a live client by the time any method below
// runs.
ChromaSegmentStorage::ChromaSegmentStorage(std::function<ChromaDBManager&()> manager)
    : manager_(std::move(manager)) {}

std::string ChromaSegmentStorage::storeSegment(const std::string& text,
                                               const std::optional<std::string>& speaker,
                                               WallTime timestamp,
                                               const SegmentMetadata& metadata) {
    return manager_().storeSegment(text, speaker, timestamp, metadata);
}

SegmentReplacement ChromaSegmentStorage::replaceSegment(const std::string& replacedId,
                                                        const std::string& text,
                                                        const std::optional<std::string>& speaker,
                                                        WallTime timestamp,
                                                        const SegmentMetadata& metadata) {
    return manager_().replaceSegment(replacedId, text, speaker, timestamp, metadata);
}

std::vector<ConversationSegment> ChromaSegmentStorage::getSessionSegments(const std::string& userId,
                                                                          WallTime sessionStart,
                                                                          int limit) {
    return manager_().getSessionSegments(userId, sessionStart, limit);
}

std::vector<ConversationSegment> ChromaSegmentStorage::memorySegmentsOfCurrentUser(
    WallTime cutoff) {
    return manager_().memorySegmentsOfCurrentUser(cutoff);
}

std::vector<ConversationSegment> ChromaSegmentStorage::queryRelevantSegments(
    const std::string& query, int limit) {
    // Routed to the client's cached query method rather than a plain query.
    return manager_().queryRelevantSegmentsCached(query, limit);
}

void ChromaSegmentStorage::pruneSegments(WallTime cutoff) {
    manager_().pruneSegments(cutoff);
}

void ChromaSegmentStorage::endSessionWithCleanup(const std::string& sessionId) {
    manager_().endSessionWithCleanup(sessionId);
}

}  // namespace velko
