/*
 * Forwards both store calls unchanged to the vector-store client. The owner comes from the client,
 * and each segment is stored as a record under the owner passed in.
 */
#include "coaching/TrackingEventStore.h"

#include "vectorstore/ChromaDBManager.h"

namespace velko::coaching {

std::optional<SegmentOwner> ChromaTrackingEventStore::currentOwner() {
    return manager_.currentOwner();
}

void ChromaTrackingEventStore::storeSegment(const std::string& text, const std::string& speaker,
                                            WallTime timestamp, const SegmentMetadata& metadata,
                                            const SegmentOwner& owner) {
    manager_.storeRecord(text, speaker, timestamp, metadata, owner);
}

}  // namespace velko::coaching
