#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "insight/AnalysisEngines.h"
#include "llm/PipelineTiming.h"
#include "memory/analysis/ContextCacheManager.h"
#include "memory/analysis/EnhancedSummaryContext.h"
#include "memory/analysis/OrchestrationResult.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

namespace velko {

// One pass of the rule-based engines over the recent conversation, strictly one after the other:
// topics, stage (corrected by the topics), objections (weighted and ranked by stage and topics),
// screen insights (weighted by topics and stage). No language-model call. Announces a changed
// stage as "ConversationStageUpdate" and records every result in the context cache.
class IntelligenceOrchestrator {
public:
    // The performance monitor's stage for the pass.
    static constexpr std::string_view fastFeedbackStage = "fastFeedback";
    static constexpr double processingTarget = 0.5;  // seconds; only reported

    IntelligenceOrchestrator(AnalysisEngines& engines, ContextCacheManager& cache,
                             PipelineTiming& timing, NotificationCenter& center, Clock& clock);

    // Blocks (engines are called in turn); never fails. `text` is the segment texts joined with
    // single spaces. Of `previous` only its stage is used, as the stage to compare with
    // (discovery without one).
    OrchestrationResult orchestrateIntelligence(
        const std::string& text, const std::vector<ConversationSegment>& segments,
        const std::optional<EnhancedSummaryContext>& previous = std::nullopt);

    // The steps of the pass.
    std::tuple<std::vector<TopicImportance>, std::vector<ExtractedEntity>>
    analyzeTopicsWithImportance(const std::string& text,
                                const std::vector<ConversationSegment>& segments);
    StageResult detectStageWithTransitions(const std::string& text,
                                           const std::vector<ConversationSegment>& segments,
                                           const std::vector<TopicImportance>& topics,
                                           ConversationStage previousStage);
    // The ranked objections, the responses in detection order and the objection confidence.
    std::tuple<std::vector<DetectedObjection>, std::vector<ObjectionResponse>, float>
    detectObjectionsWithResponses(const std::string& text,
                                  const std::vector<ConversationSegment>& segments,
                                  const StageResult& stage,
                                  const std::vector<TopicImportance>& topics);
    MultiModalOrchestrationResult integrateMultiModalContext(
        const std::vector<ConversationSegment>& segments,
        const std::vector<TopicImportance>& topics, const StageResult& stage);
    void cacheOrchestrationResult(const CacheScope& scope, const std::string& key,
                                  const OrchestrationResult& result);

private:
    AnalysisEngines& engines_;
    ContextCacheManager& cache_;
    PipelineTiming& timing_;
    NotificationCenter& center_;
    Clock& clock_;
};

}  // namespace velko
