#pragma once

#include <optional>
#include <vector>

#include "insight/Coaching.h"
#include "memory/analysis/OrchestrationResult.h"

namespace velko {

// Everything the summary prompt is built from besides the transcript.
struct EnhancedSummaryContext {
    std::vector<TopicImportance> topics;
    std::vector<ExtractedEntity> entities;
    std::vector<DetectedObjection> objections;
    ConversationStage conversationStage = ConversationStage::discovery;
    std::vector<StageTransition> stageTransitions;
    std::optional<PersonalizationContext> personalizationContext;
    std::vector<ActionableInsight> multiModalInsights;  // of the latest screen, unweighted
};

}  // namespace velko
