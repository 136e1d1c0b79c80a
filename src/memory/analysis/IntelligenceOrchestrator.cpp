/*
 * Runs one analysis pass over a conversation's text and segments and packs the findings into an
 * OrchestrationResult. orchestrateIntelligence calls four timed steps in a fixed order, each
 * feeding the next: topics and entities, then the stage using the topics, then objections using
 * the stage and topics, then the screen context using both. The pipeline timing brackets the pass,
 * and the step confidences are blended into one figure. A summary of the result is then stored in
 * the context cache under the scope read when the pass began. A stage change is announced through
 * the notification center during the pass.
 */
#include "memory/analysis/IntelligenceOrchestrator.h"

#include <numeric>

#include "insight/ConversationStage.h"
#include "insight/InsightNotifications.h"
#include "memory/analysis/EmptyScreenImage.h"
#include "memory/analysis/OrchestrationWeights.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

// Runs `step`, logging its time as "   ⏱️ <label>: 0.012s".
template <class Step>
auto timedStep(Clock& clock, const char* label, Step step) {
    // Returns the step's value unchanged; if the step throws, the log line is skipped and the
    // exception propagates.
    const TimePoint start = clock.now();
    auto result = step();
    Log::print(std::string("   ⏱️ ") + label + ": " +
               NumberText::fixed(toSeconds(clock.now() - start), 3) + "s");
    return result;
}

float overallConfidence(bool hasTopics, const StageResult& stage, float objectionConfidence,
                        float screenRelevance) {
    // Weighted blend: 0.225 with topics or 0.125 without, plus 0.35 × stage, 0.25 × objection and
    // 0.15 × screen relevance; e.g. with topics, stage 0.8, objections 1.0 and screen 0, the
    // result is 0.225 + 0.28 + 0.25 = 0.755.
    const float topicTerm = hasTopics ? 0.225F : 0.125F;
    return topicTerm + 0.35F * stage.confidence + 0.25F * objectionConfidence +
           0.15F * screenRelevance;
}

// Logs the stage confidence separately because the result keeps only the blended figure.
void logResult(const OrchestrationResult& result, float stageConfidence) {
    Log::line("🎯", "ORCHESTRATION",
              "Completed in " + NumberText::fixed(result.processingTime, 3) + "s");
    Log::print("   - Topics: " + std::to_string(result.topics.size()) +
               ", Entities: " + std::to_string(result.entities.size()));
    Log::print("   - Stage: " + caseName(result.stage) +
               " (confidence: " + NumberText::fixed(stageConfidence, 2) + ")");
    Log::print("   - Objections: " + std::to_string(result.objections.size()));
    Log::print("   - Overall confidence: " + NumberText::fixed(result.confidence, 2));
    if (result.processingTime > IntelligenceOrchestrator::processingTarget) {
        Log::print("   ⚠️ Orchestration exceeded 500ms target");
    }
}

}  // namespace

IntelligenceOrchestrator::IntelligenceOrchestrator(AnalysisEngines& engines,
                                                   ContextCacheManager& cache,
                                                   PipelineTiming& timing,
                                                   NotificationCenter& center, Clock& clock)
    : engines_(engines), cache_(cache), timing_(timing), center_(center), clock_(clock) {}

OrchestrationResult IntelligenceOrchestrator::orchestrateIntelligence(
    const std::string& text, const std::vector<ConversationSegment>& segments,
    const std::optional<EnhancedSummaryContext>& previous) {
    Log::line("🎯", "ORCHESTRATION", "Starting unified intelligence enhancement");
    const TimePoint start = clock_.now();
    // A fresh id per pass pairs this pass's startTiming with its endTiming.
    const std::string requestId = Uuid::random();
    // The scope the pass began in: a result that outlives its session is not cached.
    const CacheScope scope = cache_.currentScope();
    // The key is built from the text and the segment count only, computed before any step runs.
    const std::string key = orchestrationCacheKey(text, segments.size());
    timing_.startTiming(fastFeedbackStage, requestId);

    auto [topics, entities] = timedStep(
        clock_, "Topic analysis", [&] { return analyzeTopicsWithImportance(text, segments); });
    // Without a previous context the prior stage is taken as discovery, so a first pass that
    // detects discovery posts no stage update.
    const auto previousStage =
        previous ? previous->conversationStage : ConversationStage::discovery;
    const StageResult stage = timedStep(clock_, "Stage detection", [&] {
        return detectStageWithTransitions(text, segments, topics, previousStage);
    });
    auto [objections, responses, objectionConfidence] =
        timedStep(clock_, "Objection detection",
                  [&] { return detectObjectionsWithResponses(text, segments, stage, topics); });
    auto screen = timedStep(clock_, "Multi-modal integration",
                            [&] { return integrateMultiModalContext(segments, topics, stage); });

    OrchestrationResult result;
    // Measured right after the four steps, so it excludes assembly, logging and caching.
    result.processingTime = toSeconds(clock_.now() - start);
    // Computed before the topics are moved out, since it tests whether any topic was found.
    result.confidence =
        overallConfidence(!topics.empty(), stage, objectionConfidence, screen.screenRelevance);
    result.topics = std::move(topics);
    result.entities = std::move(entities);
    result.stage = stage.stage;
    result.stageTransitions = stage.transitions;
    result.objections = std::move(objections);
    result.contextualResponses = std::move(responses);
    result.multiModalInsights = std::move(screen.insights);
    result.screenContext = std::move(screen.context);
    timing_.endTiming(fastFeedbackStage, requestId);
    logResult(result, stage.confidence);

    // Cached after logging, under the scope captured at the start; the cache drops the write if
    // that session has ended meanwhile.
    cacheOrchestrationResult(scope, key, result);
    Log::line("💾", "CACHE STORE", "Cached orchestration result for future requests");
    return result;
}

std::tuple<std::vector<TopicImportance>, std::vector<ExtractedEntity>>
IntelligenceOrchestrator::analyzeTopicsWithImportance(
    const std::string& text, const std::vector<ConversationSegment>& segments) {
    TopicExtraction extraction;
    // An extraction error gives empty topics and entities instead of failing the pass; each
    // extracted topic keeps its name and relevance and is marked stable.
    try {
        extraction = engines_.topics.extractFromText(text, segments);
    } catch (const std::exception&) {
        return {};  // the pass goes on without topics
    }
    std::vector<TopicImportance> topics;
    topics.reserve(extraction.topics.size());
    for (const auto& topic : extraction.topics) {
        topics.push_back({topic.name, topic.relevance, TopicEvolution::stable, {}});
    }
    return {std::move(topics), std::move(extraction.entities)};
}

StageResult IntelligenceOrchestrator::detectStageWithTransitions(
    const std::string& text, const std::vector<ConversationSegment>& segments,
    const std::vector<TopicImportance>& topics, ConversationStage previousStage) {
    const StageDetection detection = engines_.stages.detectStage(text, segments);
    // The topic adjustment happens before the comparison, so the notice carries the adjusted stage
    // with the engine's own confidence and reasoning.
    const ConversationStage stage = adjustStageForTopics(detection.stage, topics);
    if (stage != previousStage) {
        center_.post(conversationStageUpdate, {stage, detection.confidence, detection.reasoning});
    }
    // Transitions stay empty; only the notification records a stage change.
    return {stage, detection.confidence, {}};
}

std::tuple<std::vector<DetectedObjection>, std::vector<ObjectionResponse>, float>
IntelligenceOrchestrator::detectObjectionsWithResponses(
    const std::string& text, const std::vector<ConversationSegment>& segments,
    const StageResult& stage, const std::vector<TopicImportance>& topics) {
    auto objections = enhanceObjectionsWithContext(
        engines_.objections.detectObjections(text, segments).objections, stage.stage, topics);
    std::vector<ObjectionResponse> responses;
    responses.reserve(objections.size());
    for (const auto& objection : objections) {
        // Each objection gets a generic response naming its type's case name, with the objection's
        // own confidence; responses are built before sorting, so they keep the engine's order
        // rather than the priority order.
        responses.push_back({objection, "Address the " + caseName(objection.type) + " concern",
                             objection.confidence});
    }
    sortObjectionsByPriority(objections, stage.stage, topics);
    const auto relevance = objectionStageRelevance(objections, stage.stage);
    // The mean of the objections' stage relevance, e.g. 0.4 and 0.8 give 0.6; with no objections
    // the term is 1.0.
    const float confidence = relevance.empty()
                                 ? 1.0F
                                 : std::accumulate(relevance.begin(), relevance.end(), 0.0F) /
                                       static_cast<float>(relevance.size());
    return {std::move(objections), std::move(responses), confidence};
}

MultiModalOrchestrationResult IntelligenceOrchestrator::integrateMultiModalContext(
    const std::vector<ConversationSegment>& segments, const std::vector<TopicImportance>& topics,
    const StageResult& stage) {
    MultiModalOrchestrationResult result;
    // With no integrated context the insights stay empty, but screen relevance is still computed
    // from the empty context.
    result.context = engines_.screen.integrateMultiModalContext();
    if (result.context) {
        // A text-only screen: the shared empty image, a default time and rectangle, and the
        // context's recognised text.
        const ScreenData screen(EmptyScreenImage::shared(), WallTime{}, ScreenRect{},
                                result.context->screenContent.text);
        auto insights = enhanceInsightsWithContext(
            engines_.screen.generateScreenInsights(screen, segments), topics, stage.stage);
        // Keeps only insights with confidence above 0.6, so 0.6 itself is dropped; the negated
        // form also drops a NaN confidence.
        std::erase_if(insights,
                      [](const ActionableInsight& insight) { return !(insight.confidence > 0.6); });
        result.insights = std::move(insights);
    }
    result.screenRelevance = calculateScreenRelevance(result.context, topics);
    return result;
}

void IntelligenceOrchestrator::cacheOrchestrationResult(const CacheScope& scope,
                                                        const std::string& key,
                                                        const OrchestrationResult& result) {
    const WallTime now = clock_.wallNow();
    // The result is stored as a one-segment conversation whose only segment is this system marker.
    ConversationSegment marker{Uuid::random(),
                               "orchestration_metadata",
                               "system",
                               now,
                               {{"type", "orchestration"}, {"source", "context_store"}},
                               std::nullopt};
    ConversationAnalysis analysis;
    analysis.summary = "Stage: " + caseName(result.stage) +
                       ", Topics: " + std::to_string(result.topics.size()) +
                       ", Confidence: " + NumberText::shortest(result.confidence);
    analysis.conversationStage = result.stage;
    // At most the first three topics, in the orchestrator's order, become key topics.
    for (size_t i = 0; i < std::min<size_t>(3, result.topics.size()); ++i) {
        analysis.keyTopics.push_back(result.topics[i].topic);
    }
    // The sentiment field carries the blended confidence rather than a measured sentiment.
    analysis.sentiment = result.confidence;
    analysis.timestamp = now;
    // Each value keeps its field's type inside std::any, and the counts are cast to int64_t, so
    // readers must any_cast to exactly those types.
    CacheMetadata metadata{
        {"orchestration_confidence", result.confidence},
        {"topics_count", static_cast<int64_t>(result.topics.size())},
        {"objections_count", static_cast<int64_t>(result.objections.size())},
        {"processing_time", result.processingTime},
        {"cache_type", std::string("orchestration")},
    };
    cache_.cacheConversationContext(scope, key, {std::move(marker)}, std::move(analysis),
                                    std::move(metadata));
    Log::line("💾", "CACHE", "Stored orchestration metadata in conversation cache");
}

}  // namespace velko
