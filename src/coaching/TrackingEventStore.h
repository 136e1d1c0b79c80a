#pragma once

#include <optional>
#include <string>

#include "model/ConversationSegment.h"
#include "platform/Clock.h"
#include "vectorstore/SegmentOwner.h"

namespace velko {
class ChromaDBManager;
}

namespace velko::coaching {

// Where the suggestion tracker keeps its events: the vector store, as conversation segments of
// the user and session each event was recorded in.
class TrackingEventStore {
public:
    virtual ~TrackingEventStore() = default;
    // Who an event recorded now belongs to: the signed-in user and the current conversation
    // session; none when nobody is signed in. Any thread.
    virtual std::optional<SegmentOwner> currentOwner() = 0;
    // Stores one event segment under `owner`, whoever is signed in by then. Blocks (call from
    // workers); may throw.
    virtual void storeSegment(const std::string& text, const std::string& speaker,
                              WallTime timestamp, const SegmentMetadata& metadata,
                              const SegmentOwner& owner) = 0;
};

// The vector-store client as the tracker's event store.
class ChromaTrackingEventStore final : public TrackingEventStore {
public:
    explicit ChromaTrackingEventStore(ChromaDBManager& manager) : manager_(manager) {}

    std::optional<SegmentOwner> currentOwner() override;
    // Every event is stored, also one whose text repeats a segment of the last 10 seconds: the
    // vector store does not take a tracking record for a repeated sentence.
    void storeSegment(const std::string& text, const std::string& speaker, WallTime timestamp,
                      const SegmentMetadata& metadata, const SegmentOwner& owner) override;

private:
    ChromaDBManager& manager_;
};

}  // namespace velko::coaching
