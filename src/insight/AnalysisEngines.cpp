/*
 * Supplies one shared set of analysis engines that finds nothing: extraction, detection and
 * suggestion calls return empty results, deduplication returns its input unchanged, and stage
 * detection always reports discovery at 0.3 confidence. Two objects fill eight interface slots:
 * `NoTopics` serves three and `NeutralAnalysis` serves five. `neutral()` builds them on its first
 * call; C++ initialises function-local statics once, even when calls come from several threads.
 * They are allocated with `new` and never deleted, so the reference it returns stays valid for the
 * life of the process.
 */
#include "insight/AnalysisEngines.h"

namespace velko {
namespace {

class NoTopics final : public TopicEntityExtractor,
                       public TopicEvolutionTracker,
                       public TopicAwareCoachingEngine {
public:
    TopicExtraction extractTopicsAndEntities(const std::string&) override { return {}; }
    TopicExtraction extractTopicsWithPatterns(const std::string&) override { return {}; }
    TopicExtraction extractFromText(const std::string&,
                                    const std::vector<ConversationSegment>&) override {
        return {};
    }
    SegmentExtractionResult extractFromSegment(const std::string&,
                                               const std::vector<ConversationSegment>&,
                                               int) override {
        return {};
    }
    std::vector<ExtractedTopic> extractPatternTopics(const std::string&) override { return {}; }
    std::vector<ExtractedTopic> deduplicateTopics(
        const std::vector<ExtractedTopic>& topics) override {
        // Returns its input as given, so callers that deduplicate still keep every topic.
        return topics;
    }
    std::vector<ExtractedEntity> deduplicateEntities(
        const std::vector<ExtractedEntity>& entities) override {
        return entities;
    }
    void trackEvolution(const std::vector<ExtractedTopic>&, const std::vector<ExtractedEntity>&,
                        const ConversationSegment&, const std::optional<std::string>&,
                        float) override {}
    std::vector<TopicCoachingSuggestion> generateTopicAwareSuggestions(
        const std::string&, const std::optional<std::string>&) override {
        return {};
    }
};

class NeutralAnalysis final : public ConversationStageDetector,
                              public ObjectionDetectionEngine,
                              public MultiModalContextIntegrator,
                              public ActionResolutionPipeline,
                              public CoachingPersonalizationEngine {
public:
    StageDetection detectStage(const std::string&,
                               const std::vector<ConversationSegment>&) override {
        // A fixed answer, so every caller sees the discovery stage at 0.3 confidence.
        return StageDetection{ConversationStage::discovery, 0.3F, "", {}, {}};
    }
    ObjectionDetection detectObjections(const std::string&,
                                        const std::vector<ConversationSegment>&) override {
        return {};
    }
    std::optional<MultiModalContext> integrateMultiModalContext() override { return std::nullopt; }
    std::vector<ActionableInsight> generateScreenInsights(
        const ScreenData&, const std::vector<ConversationSegment>&) override {
        return {};
    }
    std::optional<ScreenData> latestScreenData() override { return std::nullopt; }
    std::vector<ContextualAction> generateIntegratedActions(
        const std::vector<ConversationSegment>&) override {
        return {};
    }
    bool hasUserCoachingProfile() override { return false; }
};

}  // namespace

AnalysisEngines& AnalysisEngines::neutral() {
    static auto* topics = new NoTopics;
    static auto* neutral = new NeutralAnalysis;
    // Filled by aggregate initialisation in member order: three slots take `topics` and five take
    // `neutral`.
    static auto* engines = new AnalysisEngines{*topics,  *topics,  *topics,  *neutral,
                                               *neutral, *neutral, *neutral, *neutral};
    return *engines;
}

}  // namespace velko
