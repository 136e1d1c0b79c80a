#pragma once

#include <string>
#include <vector>

#include "insight/AnalysisEngines.h"

namespace velko::coaching {

// The topic coaching engine's first two suggestions for the conversation, put in front of
// `actions` (the second ends up first); at most five come back. When the engine fails, the
// actions come back unchanged.
std::vector<ContextualAction> enhanceActionsWithTopics(TopicAwareCoachingEngine& engine,
                                                       std::vector<ContextualAction> actions,
                                                       const std::string& conversationText);

}  // namespace velko::coaching
