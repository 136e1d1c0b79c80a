#pragma once

#include <string>

#include "model/ConversationSegment.h"
#include "platform/Clock.h"
#include "vectorstore/ChromaDBManager.h"

namespace velko::coaching {

// Where the suggestion tracker keeps its events: the vector store, as conversation segments.
class TrackingEventStore {
public:
    virtual ~TrackingEventStore() = default;
    // Stores one event segment. Blocks (call from workers); may throw.
    virtual void storeSegment(const std::string& text, const std::string& speaker,
                              WallTime timestamp, const SegmentMetadata& metadata) = 0;
};

// The vector-store client as the tracker's event store.
class ChromaTrackingEventStore final : public TrackingEventStore {
public:
    explicit ChromaTrackingEventStore(ChromaDBManager& manager) : manager_(manager) {}

    // Every event is stored, also one whose text repeats a segment of the last 10 seconds: the
    // vector store does not take a tracking record for a repeated sentence.
    void storeSegment(const std::string& text, const std::string& speaker, WallTime timestamp,
                      const SegmentMetadata& metadata) override;

private:
    ChromaDBManager& manager_;
};

}  // namespace velko::coaching
