#pragma once

#include <optional>
#include <string>
#include <vector>

#include "memory/analysis/OrchestrationResult.h"

namespace velko {

// How the orchestration weighs the engines' results against each other. Pure functions; every
// text test is a lower-cased substring test.

// Presentation with pricing topics weighing more than 0.7 becomes objectionHandling; otherwise
// more than half the topics being questions ("?") makes it discovery.
ConversationStage adjustStageForTopics(ConversationStage stage,
                                       const std::vector<TopicImportance>& topics);

// Confidence × 0.8 early (introduction, discovery), × 1.2 in objectionHandling, × 1.1 when the
// trigger names a topic; capped at 1.
std::vector<DetectedObjection> enhanceObjectionsWithContext(
    std::vector<DetectedObjection> objections, ConversationStage stage,
    const std::vector<TopicImportance>& topics);
// How much each objection's type matters in `stage`.
float objectionStageRelevance(ObjectionType type, ConversationStage stage);
std::vector<float> objectionStageRelevance(const std::vector<DetectedObjection>& objections,
                                           ConversationStage stage);
// By stage relevance, then topic relevance, then confidence, highest first; stable.
void sortObjectionsByPriority(std::vector<DetectedObjection>& objections, ConversationStage stage,
                              const std::vector<TopicImportance>& topics);

// + 0.15 when the description names a topic, + 0.2 when it fits the stage; capped at 1.
std::vector<ActionableInsight> enhanceInsightsWithContext(
    std::vector<ActionableInsight> insights, const std::vector<TopicImportance>& topics,
    ConversationStage stage);
bool insightMatchesStage(const ActionableInsight& insight, ConversationStage stage);
// 0 without a context, 0.3 when its screen text names no topic, else 0.4 + the named topics'
// importance over the topic count, capped at 1.
float calculateScreenRelevance(const std::optional<MultiModalContext>& context,
                               const std::vector<TopicImportance>& topics);

// "orchestration_<hash of text>_<count>".
std::string orchestrationCacheKey(const std::string& text, size_t segmentCount);

}  // namespace velko
