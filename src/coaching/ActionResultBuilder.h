#pragma once

#include <string>
#include <vector>

#include "coaching/ActionResult.h"
#include "coaching/EnhancedActionContext.h"

namespace velko::coaching {

// Packs one resolution into its result: the segments in their views, a summary, a confidence,
// and the model's answer text as a response of the pipeline's own (the model's id, usage and
// name are not carried over). `now` dates the result and measures its time span.
ActionExecutionResult buildActionResult(const ContextualAction& action,
                                        ActionResolutionStrategy strategy, const Segments& segments,
                                        const EnhancedActionContext& context,
                                        const std::string& responseText, bool fast, WallTime now);

// Each segment under the first of the topic keywords its lower-cased text contains, or under
// "General".
SegmentGroups groupSegmentsByTopic(const Segments& segments);
// Oldest first; segments of equal time keep their order.
Segments sortSegmentsByTimestamp(Segments segments);
// The speaker label with the most segments (the first of them to speak among equals), or
// "Unknown" when no segment has a speaker.
std::string findMostActiveParticipant(const Segments& segments);
// From 0.5 up with the number of segments and with each kind of intelligence the context holds,
// a little lower for a fast resolution, at most 1.
float calculateContextConfidence(std::size_t segmentCount, const EnhancedActionContext& context,
                                 bool fast);

}  // namespace velko::coaching
