#pragma once

#include <optional>
#include <string>
#include <vector>

#include "insight/Coaching.h"
#include "insight/Objections.h"
#include "insight/Screen.h"
#include "insight/Topics.h"
#include "model/ConversationSegment.h"
#include "model/ScreenData.h"

namespace velko {

// The analysis engines as the conversation memory and the speech manager use them. Every call
// may block: call them from pool workers, never from the main thread. Calls come from several
// threads at once.

class TopicEntityExtractor {
public:
    virtual ~TopicEntityExtractor() = default;
    // Rule-based; at most 8 topics (most relevant first) and 10 entities (most confident first).
    // Never fails.
    virtual TopicExtraction extractTopicsAndEntities(const std::string& text) = 0;
    // extractTopicsAndEntities plus, for a text of more than 100 characters, the pattern topics
    // merged in and the confidence raised by 5 %. The form the callers extract topics in. Never
    // fails.
    virtual TopicExtraction extractTopicsWithPatterns(const std::string& text) = 0;
    // Topics and entities of `text` with the keyword topics and participants of the recent
    // segments. Never fails.
    virtual TopicExtraction extractFromText(const std::string& text,
                                            const std::vector<ConversationSegment>& recent) = 0;
    // At most `limit` topics (relevance 0.5 or more) and 2 × `limit` entities (confidence 0.6 or
    // more), with the conversation's type and the roles of the people named. Never fails.
    virtual SegmentExtractionResult extractFromSegment(
        const std::string& text, const std::vector<ConversationSegment>& segments, int limit) = 0;
    // The further topics of the extractor's pattern rules, all of category "general".
    virtual std::vector<ExtractedTopic> extractPatternTopics(const std::string& text) = 0;
    // Same-named topics merged (the more relevant kept), most relevant first.
    virtual std::vector<ExtractedTopic> deduplicateTopics(
        const std::vector<ExtractedTopic>& topics) = 0;
    // Entities of the same text in any letter case merged (the more confident kept), most
    // confident first.
    virtual std::vector<ExtractedEntity> deduplicateEntities(
        const std::vector<ExtractedEntity>& entities) = 0;
};

class TopicEvolutionTracker {
public:
    virtual ~TopicEvolutionTracker() = default;
    // Records how the topics develop with one stored segment. Never fails.
    virtual void trackEvolution(const std::vector<ExtractedTopic>& topics,
                                const std::vector<ExtractedEntity>& entities,
                                const ConversationSegment& segment,
                                const std::optional<std::string>& speaker, float confidence) = 0;
};

class TopicAwareCoachingEngine {
public:
    virtual ~TopicAwareCoachingEngine() = default;
    // At most three suggestions for `text`, best first, built from its topics and entities and
    // what the conversation memory holds of them. Throws the extraction's or the recent
    // segments' error.
    virtual std::vector<TopicCoachingSuggestion> generateTopicAwareSuggestions(
        const std::string& text, const std::optional<std::string>& speaker) = 0;
};

class ConversationStageDetector {
public:
    virtual ~ConversationStageDetector() = default;
    // Never fails. With fewer than 3 segments (the text counted as one): discovery, 0.3.
    virtual StageDetection detectStage(const std::string& text,
                                       const std::vector<ConversationSegment>& recent) = 0;
};

class ObjectionDetectionEngine {
public:
    virtual ~ObjectionDetectionEngine() = default;
    // Never fails.
    virtual ObjectionDetection detectObjections(const std::string& text,
                                                const std::vector<ConversationSegment>& recent) = 0;
};

class MultiModalContextIntegrator {
public:
    virtual ~MultiModalContextIntegrator() = default;
    // The current screen-and-conversation context, if there is one. Never fails.
    virtual std::optional<MultiModalContext> integrateMultiModalContext() = 0;
    virtual std::vector<ActionableInsight> generateScreenInsights(
        const ScreenData& screen, const std::vector<ConversationSegment>& recent) = 0;
    // The screen capture's latest screen, if any.
    virtual std::optional<ScreenData> latestScreenData() = 0;
};

class ActionResolutionPipeline {
public:
    virtual ~ActionResolutionPipeline() = default;
    // The contextual actions for the recency-weighted segments (possibly none). Never fails.
    virtual std::vector<ContextualAction> generateIntegratedActions(
        const std::vector<ConversationSegment>& segments) = 0;
};

class CoachingPersonalizationEngine {
public:
    virtual ~CoachingPersonalizationEngine() = default;
    // Whether the user has a coaching profile yet.
    virtual bool hasUserCoachingProfile() = 0;
};

// The engines of one process (or of one test).
struct AnalysisEngines {
    TopicEntityExtractor& topics;
    TopicEvolutionTracker& evolution;
    TopicAwareCoachingEngine& topicCoaching;
    ConversationStageDetector& stages;
    ObjectionDetectionEngine& objections;
    MultiModalContextIntegrator& screen;
    ActionResolutionPipeline& actions;
    CoachingPersonalizationEngine& personalization;

    // The neutral engines: stateless stand-ins that find nothing and answer the engines' neutral
    // results (discovery at 0.3, no topics, no objections, no screen, no actions, no profile).
    // The application puts its real engines in place of all of them.
    static AnalysisEngines& neutral();
};

}  // namespace velko
