#pragma once

#include <string>
#include <vector>

#include "model/ConversationSegment.h"
#include "platform/Clock.h"

namespace velko {

// The most useful segments first: repeated ids and texts (as compared) dropped, each scored by
// recency, length and a named speaker, then at most 12 younger than 120 s followed by at most 3
// others, each group in descending score.
std::vector<ConversationSegment> applyTemporalWeighting(
    const std::vector<ConversationSegment>& segments, WallTime now);

// The recency-length-speaker score of one segment `age` seconds old.
double temporalWeight(const ConversationSegment& segment, double age);

}  // namespace velko
