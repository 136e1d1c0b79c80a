#include "coaching/TrackingEventStore.h"

namespace velko::coaching {

void ChromaTrackingEventStore::storeSegment(const std::string& text, const std::string& speaker,
                                            WallTime timestamp, const SegmentMetadata& metadata,
                                            const SegmentOwner& owner) {
    manager_.storeRecord(text, speaker, timestamp, metadata, owner);
}

}  // namespace velko::coaching
