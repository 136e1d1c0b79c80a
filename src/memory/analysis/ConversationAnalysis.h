#pragma once

#include <string>
#include <vector>

#include "insight/Coaching.h"
#include "insight/ConversationStage.h"
#include "platform/Clock.h"

namespace velko {

// One analysis of the conversation: what each tick hands on and what the context cache keeps.
struct ConversationAnalysis {
    std::string summary;
    std::vector<CoachingSuggestion> suggestions;
    ConversationStage conversationStage = ConversationStage::discovery;
    std::vector<std::string> keyTopics;
    float sentiment = 0;  // -1 … 1
    WallTime timestamp;
};

}  // namespace velko
