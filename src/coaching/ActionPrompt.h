#pragma once

#include <optional>
#include <string>
#include <vector>

#include "coaching/ActionResult.h"
#include "coaching/EnhancedActionContext.h"

namespace velko::coaching {

// The one prompt a clicked action is put to the model with: the recent conversation as timed
// lines, the action, a digest of the enhanced context, the strategy's section and the task that
// keeps the answer to four sentences. `now` dates the segments, which come oldest first.
std::string buildUnifiedPrompt(const ContextualAction& action, ActionResolutionStrategy strategy,
                               const Segments& segments, const EnhancedActionContext& context,
                               WallTime now);

// "[3m ago - Dana]: text", the text cut to 200 characters.
std::string formatSegmentLine(const ConversationSegment& segment, WallTime now);
// "Less than 1 minute", "1 minute", "5 minutes".
std::string formatTimespan(double seconds);
std::string buildStrategySection(ActionResolutionStrategy strategy, const ContextualAction& action,
                                 const EnhancedActionContext& context);
// The word after the first "about" in the action's text, capitalised ("Budget").
std::optional<std::string> extractActionParticipant(const std::string& actionText);
// The topic keywords the action's text names, in their fixed order.
std::vector<std::string> matchTopicKeywords(const std::string& actionText);
// The closing instructions that bound the answer.
const std::string& actionTaskBlock();

}  // namespace velko::coaching
