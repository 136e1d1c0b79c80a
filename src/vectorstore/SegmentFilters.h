#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/ConversationSegment.h"
#include "platform/Clock.h"

namespace velko {

// The tag keys the vector-store client writes and reads.
namespace tags {
inline constexpr const char* userId = "user_id";
inline constexpr const char* userEmail = "user_email";
inline constexpr const char* sessionId = "session_id";
inline constexpr const char* speaker = "speaker";
inline constexpr const char* timestamp = "timestamp";
inline constexpr const char* textLength = "text_length";
// The segment time as whole milliseconds since 1970, a JSON number: the server cannot order its
// answers, but it can filter on a number, so reads ask for a recent window by it.
inline constexpr const char* timestampMs = "timestamp_ms";
}  // namespace tags

// The value of the "timestamp_ms" tag for `time`.
std::int64_t timestampMsOf(WallTime time);

using Segments = std::vector<ConversationSegment>;

// The tag's value, or "" when the segment has none.
std::string tagValue(const ConversationSegment& segment, const char* key);

// Filters keep the input order; a segment without the tag never passes.
Segments filterSegmentsByUser(Segments segments, std::string_view userId);
Segments filterSegmentsBySession(Segments segments, std::string_view sessionId);
Segments filterSegmentsByUserAndSession(Segments segments, std::string_view userId,
                                        std::string_view sessionId);
// The conversation itself: records of what the user did with suggestions left out.
Segments withoutTrackingRecords(Segments segments);
// Segments with a non-empty session id other than `sessionId`.
Segments filterSegmentsOfOtherSessions(Segments segments, std::string_view sessionId);

// Later before earlier; equal timestamps keep their order.
Segments newestFirst(Segments segments);
Segments firstSegments(Segments segments, std::size_t count);
// firstSegments(newestFirst(segments), count), copying only the segments it answers.
Segments newestSegments(const Segments& segments, std::size_t count);
Segments lastSegments(Segments segments, std::size_t count);

}  // namespace velko
