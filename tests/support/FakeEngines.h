#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "insight/AnalysisEngines.h"
#include "platform/Guarded.h"
#include "platform/text/Text.h"
#include "support/TopicRecords.h"

namespace velko::test {

// A context whose screen shows `text`, nothing else filled in.
inline MultiModalContext screenShowing(std::string text) {
    MultiModalContext context;
    context.screenContent.text = std::move(text);
    return context;
}

// Analysis engines that find nothing unless a test says so. Engines are called from pool workers,
// so every answer sits behind a lock or in an atomic and may be replaced while a pass runs.
// Header-only: velko_test_support does not link the insight library, its users do.
// Named in full: the coaching and stage libraries have classes of the same names.
class FakeEngines final : public velko::TopicEntityExtractor,
                          public velko::TopicEvolutionTracker,
                          public velko::TopicAwareCoachingEngine,
                          public velko::ConversationStageDetector,
                          public velko::ObjectionDetectionEngine,
                          public velko::MultiModalContextIntegrator,
                          public velko::ActionResolutionPipeline,
                          public velko::CoachingPersonalizationEngine {
public:
    // `ruleExtraction`, plus a topic for each of `topicWords` the text contains.
    TopicExtraction extractTopicsAndEntities(const std::string& text) override {
        ruleTexts.write([&](auto& texts) { texts.push_back(text); });
        TopicExtraction found = ruleExtraction.get();
        for (const auto& word : topicWords.get()) {
            if (Text::contains(text, word))
                found.topics.push_back(test::topicRecord(word, 0.9F, "business"));
        }
        return found;
    }
    // As the real one: the pattern topics join a text of more than 100 characters.
    TopicExtraction extractTopicsWithPatterns(const std::string& text) override {
        TopicExtraction found = extractTopicsAndEntities(text);
        if (Text::characterCount(text) <= 100) return found;
        const auto patterns = extractPatternTopics(text);
        found.topics.insert(found.topics.end(), patterns.begin(), patterns.end());
        found.confidence *= 1.05F;
        return found;
    }
    TopicExtraction extractFromText(const std::string&,
                                    const std::vector<ConversationSegment>&) override {
        if (extractionFails) throw std::runtime_error("topic model unavailable");
        return extraction.get();
    }
    SegmentExtractionResult extractFromSegment(const std::string&,
                                               const std::vector<ConversationSegment>&,
                                               int) override {
        return {};
    }
    std::vector<ExtractedTopic> extractPatternTopics(const std::string&) override {
        ++patternCalls;
        return patternTopics.get();
    }
    std::vector<ExtractedTopic> deduplicateTopics(
        const std::vector<ExtractedTopic>& topics) override {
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
        const std::string& text, const std::optional<std::string>&) override {
        coachingTexts.write([&](auto& texts) { texts.push_back(text); });
        if (const auto failure = coachingFailure.get()) throw std::runtime_error(*failure);
        return coachingSuggestions.get();
    }

    StageDetection detectStage(const std::string&,
                               const std::vector<ConversationSegment>&) override {
        if (duringStageDetection) duringStageDetection();
        return stage.get();
    }

    ObjectionDetection detectObjections(const std::string&,
                                        const std::vector<ConversationSegment>&) override {
        return {objections.get(), {}};
    }

    std::optional<MultiModalContext> integrateMultiModalContext() override {
        return screenContext.get();
    }
    std::vector<ActionableInsight> generateScreenInsights(
        const ScreenData& screen, const std::vector<ConversationSegment>&) override {
        screenTexts.write([&](auto& texts) { texts.push_back(screen.extractedText); });
        return insights.get();
    }
    std::optional<ScreenData> latestScreenData() override { return latestScreen.get(); }

    std::vector<ContextualAction> generateIntegratedActions(
        const std::vector<ConversationSegment>&) override {
        ++actionRequests;
        return actions.get();
    }

    bool hasUserCoachingProfile() override { return hasProfile; }

    AnalysisEngines engines() { return {*this, *this, *this, *this, *this, *this, *this, *this}; }

    // Topics and entities. The rule extractor's confidence is that of a real, sure match.
    Guarded<TopicExtraction> ruleExtraction{TopicExtraction{{}, {}, 0.8F}};
    Guarded<std::vector<std::string>> topicWords;
    Guarded<std::vector<std::string>> ruleTexts;  // every text the rule extractor saw
    Guarded<TopicExtraction> extraction;          // what extractFromText answers
    std::atomic<bool> extractionFails{false};
    Guarded<std::vector<ExtractedTopic>> patternTopics;
    std::atomic<int> patternCalls{0};

    // Topic coaching: the texts asked about; the answer, or the failure thrown instead.
    Guarded<std::vector<std::string>> coachingTexts;
    Guarded<std::vector<TopicCoachingSuggestion>> coachingSuggestions;
    Guarded<std::optional<std::string>> coachingFailure;

    // Stages and objections; the stage default is the real detector's answer with little to go on.
    Guarded<StageDetection> stage{StageDetection{ConversationStage::discovery, 0.3F, "", {}, {}}};
    std::function<void()> duringStageDetection;  // set before the pass starts
    Guarded<std::vector<DetectedObjection>> objections;

    // Screen, actions and personalization.
    Guarded<std::optional<MultiModalContext>> screenContext;
    Guarded<std::vector<ActionableInsight>> insights;
    Guarded<std::vector<std::optional<std::string>>> screenTexts;
    Guarded<std::optional<ScreenData>> latestScreen;
    Guarded<std::vector<ContextualAction>> actions;
    std::atomic<int> actionRequests{0};
    std::atomic<bool> hasProfile{false};
};

}  // namespace velko::test
