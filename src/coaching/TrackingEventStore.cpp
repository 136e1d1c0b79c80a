#include "coaching/TrackingEventStore.h"

namespace velko::coaching {

void ChromaTrackingEventStore::storeSegment(const std::string& text, const std::string& speaker,
                                            WallTime timestamp, const SegmentMetadata& metadata) {
    manager_.storeSegment(text, speaker, timestamp, metadata);
}

}  // namespace velko::coaching
