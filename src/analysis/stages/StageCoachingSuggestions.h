#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "insight/ConversationStage.h"
#include "model/ConversationParties.h"
#include "platform/Clock.h"

namespace velko::stages {

enum class CoachingSuggestionPriority { low = 1, medium = 2, high = 3, urgent = 4 };

// One coaching suggestion for the current stage, from built-in texts.
struct StageCoachingSuggestion {
    // transition is never produced here.
    enum class SuggestionType {
        primaryGuidance,
        contextualQuestions,
        stageActions,
        quickTip,
        transition
    };

    std::string id;
    ConversationStage stage = ConversationStage::discovery;
    SuggestionType type = SuggestionType::primaryGuidance;
    std::string title;
    std::string content;
    std::vector<std::string> actionableSteps;
    float confidence = 0;
    CoachingSuggestionPriority priority = CoachingSuggestionPriority::medium;
    float contextRelevance = 0;
    WallTime timestamp;
};

// How many recency-weighted segments a generation keeps for the stage.
std::size_t stageContextSize(ConversationStage stage);
// Up to three step lines: numbered ("1."), bulleted ("•", "-") or "ask:", "say:", "focus on:".
std::vector<std::string> extractActionableSteps(const std::string& text);

// The three suggestions of a generation, in their order.
StageCoachingSuggestion generatePrimaryGuidance(ConversationStage stage,
                                                const std::vector<ConversationSegment>& segments,
                                                WallTime now);
StageCoachingSuggestion generateContextualQuestions(
    ConversationStage stage, const std::vector<ConversationSegment>& segments, WallTime now);
StageCoachingSuggestion generateStageActions(ConversationStage stage, WallTime now);
StageCoachingSuggestion generateQuickTip(ConversationStage stage, WallTime now);

}  // namespace velko::stages
