#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace velko {

// Flat string tags of a segment ("user_id", "session_id", "topics", ...). Values are always text.
using SegmentMetadata = std::map<std::string, std::string>;

// One stored piece of what was said: the unit of conversation memory that the vector store keeps
// and almost every analysis reads.
struct ConversationSegment {
    std::string id;  // upper-case UUID text
    std::string text;
    std::optional<std::string> speaker;
    WallTime timestamp;
    SegmentMetadata metadata;
    // The local embedding sent with the record; segments read back from the server carry none.
    std::optional<std::vector<float>> embedding;

    // What the user did with a coaching suggestion is kept among the segments too (speaker
    // "system", this metadata key); such records are not part of the conversation.
    static constexpr const char* trackingEventKey = "event_type";
    bool isTrackingRecord() const { return metadata.contains(trackingEventKey); }
};

}  // namespace velko
