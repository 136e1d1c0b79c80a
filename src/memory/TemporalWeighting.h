#pragma once

#include <set>
#include <string>
#include <vector>

#include "model/ConversationSegment.h"
#include "platform/Clock.h"

namespace velko {

// The segments whose id is not yet in `seen`, in input order; each returned id joins `seen`.
std::vector<ConversationSegment> removeDuplicateSegments(
    const std::vector<ConversationSegment>& segments, std::set<std::string>& seen);

// The most useful segments first: repeated ids and texts (as compared) dropped, each scored by
// recency, length and a named speaker, then at most 12 younger than 120 s followed by at most 3
// others, each group in descending score.
std::vector<ConversationSegment> applyTemporalWeighting(
    const std::vector<ConversationSegment>& segments, WallTime now);

// The recency-length-speaker score of one segment `age` seconds old.
double temporalWeight(const ConversationSegment& segment, double age);

}  // namespace velko
