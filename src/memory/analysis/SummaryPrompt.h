#pragma once

#include <string>
#include <vector>

#include "memory/analysis/EnhancedSummaryContext.h"
#include "model/ConversationSegment.h"
#include "platform/Clock.h"

namespace velko {

// The prompt of the summary call: the transcript in time order (whatever order the segments come
// in), then the lines derived from it and from the orchestration, then the fixed request for five
// meeting-intelligence bullets. Pure apart from the log lines; `now` is the moment the recent
// shift is measured from.
std::string buildEnhancedSummaryPrompt(const std::vector<ConversationSegment>& segments,
                                       const EnhancedSummaryContext& context, WallTime now);

// "<speaker or Unknown>: <text>", one line per segment.
std::string formatTranscriptLines(const std::vector<ConversationSegment>& segments);
// The most mentioned topic with up to two of its speakers, or "".
std::string describeKeyDiscussion(const std::vector<ConversationSegment>& segments,
                                  const std::vector<TopicImportance>& topics);
// Words of the last 3 minutes that were not said before, or "".
std::string describeRecentShift(const std::vector<ConversationSegment>& segments, WallTime now);
// The last open question (or else pending decision) of the last 10 segments, or "".
std::string describeOpenQuestion(const std::vector<ConversationSegment>& segments);

}  // namespace velko
