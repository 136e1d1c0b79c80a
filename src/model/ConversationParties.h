#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/ConversationSegment.h"

namespace velko {

// Labels the app gives speakers it cannot name: the user's own "You", the other side's
// "Participant", "Unknown", "Speaker" of the coaching batch, and "User". Any letter case; blank
// too.
bool isGenericSpeakerLabel(std::string_view label);

// The name coaching texts give the other party: the speaker of the latest segment (by time, so
// any order of `segments` will do; the later one in the list on a tie) whose label is neither the
// user's nor a generic one; `fallback` when nobody is named.
std::string otherPartyName(const std::vector<ConversationSegment>& segments,
                           std::string_view fallback);

// The texts of the segments joined with single spaces.
std::string joinedSegmentTexts(const std::vector<ConversationSegment>& segments);

// Oldest first; segments of the same time keep their order.
std::vector<ConversationSegment> inTimeOrder(std::vector<ConversationSegment> segments);

}  // namespace velko
