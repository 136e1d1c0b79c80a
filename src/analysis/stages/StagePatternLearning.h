#pragma once

#include <map>
#include <string>
#include <vector>

#include "insight/ConversationStage.h"
#include "model/ConversationSegment.h"

namespace velko {

// The words learned for one stage from past conversation.
struct StagePattern {
    ConversationStage stage = ConversationStage::discovery;
    std::vector<std::string> keywordPatterns;  // oldest first, at most 1000
    std::vector<std::string> flowPatterns;     // never filled
    float confidenceThreshold = 0.6F;
    WallTime lastUpdated;
};

using StagePatterns = std::map<ConversationStage, StagePattern>;

// One empty pattern per stage.
StagePatterns emptyStagePatterns(WallTime now);

// Segments by time, split wherever more than 1800 s pass between two of them.
std::vector<std::vector<ConversationSegment>> groupIntoConversations(
    std::vector<ConversationSegment> segments);

// The words of 4 or more characters that are no stop word, in order; punctuation stays on.
std::vector<std::string> extractPatternKeywords(const std::vector<std::string>& words);

// Labels each segment of one conversation by its cues and adds its words to that stage's list.
void learnFromConversation(StagePatterns& patterns,
                           const std::vector<ConversationSegment>& conversation, WallTime now);

}  // namespace velko
