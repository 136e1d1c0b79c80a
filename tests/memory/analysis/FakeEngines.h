/*
 * Provides one object that implements the eight analysis engine interfaces, so a test can hand the
 * same instance to every slot of AnalysisEngines and script answers through public fields. Answers
 * a pass reads are held in Guarded or atomic members, so a test can replace them while a pass on
 * another thread reads them. Methods that no test scripts return empty results.
 * generateScreenInsights also records the text of each screen it is asked about, and detectStage
 * runs an optional hook first so a test can act in the middle of a pass.
 */
#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>

#include "insight/AnalysisEngines.h"
#include "platform/Guarded.h"

namespace velko::test {

// Analysis engines whose answers a test sets; each answer may be replaced while a pass runs.
class FakeEngines final : public TopicEntityExtractor, public TopicEvolutionTracker,
                          public TopicAwareCoachingEngine, public ConversationStageDetector,
                          public ObjectionDetectionEngine, public MultiModalContextIntegrator,
                          public ActionResolutionPipeline, public CoachingPersonalizationEngine {
public:
    TopicExtraction extractTopicsAndEntities(const std::string&) override { return {}; }
    // The only extraction path a test scripts: it throws when extractionFails is set and otherwise
    // returns the current extraction.
    TopicExtraction extractFromText(const std::string&,
                                    const std::vector<ConversationSegment>&) override {
        if (extractionFails) throw std::runtime_error("topic model unavailable");
        return extraction.get();
    }
    TopicExtraction extractFromSegment(const std::string&, const std::vector<ConversationSegment>&,
                                       int) override {
        return {};
    }
    std::vector<ExtractedTopic> extractPatternTopics(const std::string&) override { return {}; }
    std::vector<ExtractedTopic> deduplicateTopics(
        const std::vector<ExtractedTopic>& topics) override {
        // Passes topics through unchanged, so deduplication never alters a scripted extraction.
        return topics;
    }
    void trackEvolution(const std::vector<ExtractedTopic>&, const std::vector<ExtractedEntity>&,
                        const ConversationSegment&, const std::optional<std::string>&,
                        float) override {}
    std::vector<TopicCoachingSuggestion> generateTopicCoachingSuggestions(
        const std::string&, const std::optional<std::string>&) override {
        return {};
    }
    StageDetection detectStage(const std::string&,
                               const std::vector<ConversationSegment>&) override {
        // The hook runs inside the pass before the stage is returned, which lets a test change
        // session state while detection is in progress.
        if (duringStageDetection) duringStageDetection();
        return stage.get();
    }
    ObjectionDetection detectObjections(const std::string&,
                                        const std::vector<ConversationSegment>&) override {
        // The second member of ObjectionDetection is left empty.
        return {objections.get(), {}};
    }
    std::optional<MultiModalContext> integrateMultiModalContext() override {
        return screenContext.get();
    }
    std::vector<ActionableInsight> generateScreenInsights(
        const ScreenData& screen, const std::vector<ConversationSegment>&) override {
        // Records each screen's extracted text, so a test can check which screen was analysed and
        // how many times.
        screenTexts.write([&](auto& texts) { texts.push_back(screen.extractedText); });
        return insights.get();
    }
    std::optional<ScreenData> latestScreenData() override { return latestScreen.get(); }
    std::vector<ContextualAction> generateIntegratedActions(
        const std::vector<ConversationSegment>&) override {
        return {};
    }
    bool hasUserCoachingProfile() override { return hasProfile; }

    AnalysisEngines engines() {
        // Every reference points at this object, so it must outlive the AnalysisEngines value and
        // anything built from it.
        return AnalysisEngines{*this, *this, *this, *this, *this, *this, *this, *this};
    }

    Guarded<TopicExtraction> extraction;
    std::atomic<bool> extractionFails{false};
    // Defaults to discovery at 0.3, the same stage the summary tests' publisher starts with, so an
    // unscripted pass reports no stage change there.
    Guarded<StageDetection> stage{StageDetection{ConversationStage::discovery, 0.3F, "", {}, {}}};
    std::function<void()> duringStageDetection;  // set before the pass starts
    Guarded<std::vector<DetectedObjection>> objections;
    Guarded<std::optional<MultiModalContext>> screenContext;
    Guarded<std::vector<ActionableInsight>> insights;
    // Written by generateScreenInsights; it stays empty until a pass asks for screen insights.
    Guarded<std::vector<std::optional<std::string>>> screenTexts;
    Guarded<std::optional<ScreenData>> latestScreen;
    std::atomic<bool> hasProfile{false};
};

}  // namespace velko::test
