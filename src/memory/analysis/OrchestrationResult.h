#pragma once

#include <optional>
#include <string>
#include <vector>

#include "insight/Objections.h"
#include "insight/Screen.h"
#include "insight/Topics.h"

namespace velko {

enum class TopicEvolution { emerging, growing, stable, declining, resolved };

// A topic of the recent conversation with how much it matters.
struct TopicImportance {
    std::string topic;
    float importance = 0;
    TopicEvolution evolution = TopicEvolution::stable;
    std::vector<std::string> relatedTopics;
};

// The response suggested for one weighted objection.
struct ObjectionResponse {
    DetectedObjection objection;
    std::string suggestedResponse;
    float confidence = 0;
};

// The stage step's result: the topic-corrected stage with the detector's confidence.
struct StageResult {
    ConversationStage stage = ConversationStage::discovery;
    float confidence = 0;
    std::vector<StageTransition> transitions;  // always empty
};

struct MultiModalOrchestrationResult {
    std::optional<MultiModalContext> context;
    std::vector<ActionableInsight> insights;
    float screenRelevance = 0;
};

// One pass of the analysis engines over the recent conversation, weighed against each other.
struct OrchestrationResult {
    std::vector<TopicImportance> topics;
    std::vector<ExtractedEntity> entities;
    ConversationStage stage = ConversationStage::discovery;
    std::vector<StageTransition> stageTransitions;
    std::vector<DetectedObjection> objections;           // ranked
    std::vector<ObjectionResponse> contextualResponses;  // in detection order
    std::vector<ActionableInsight> multiModalInsights;   // weighted, above 0.6
    std::optional<MultiModalContext> screenContext;
    float confidence = 0;
    double processingTime = 0;  // seconds
};

}  // namespace velko
