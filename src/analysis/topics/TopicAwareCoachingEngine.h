#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/topics/TopicEvolutionTracker.h"
#include "analysis/topics/TopicQueryInterface.h"
#include "insight/AnalysisEngines.h"
#include "memory/analysis/CacheScope.h"
#include "platform/Clock.h"
#include "platform/Guarded.h"
#include "platform/NotificationCenter.h"

namespace velko::topics {

// What one generation worked from.
struct TopicCoachingContext {
    std::vector<ExtractedTopic> currentTopics;
    std::vector<ExtractedEntity> currentEntities;
    std::string conversationText;
    std::optional<std::string> speaker;
    std::vector<ConversationSegment> contextSegments;  // at most 15
    std::map<std::string, std::vector<TopicConversationResult>> topicHistories;
    std::map<std::string, std::vector<EntityConversationResult>> entityHistories;
    std::map<std::string, std::vector<TopicRelationship>> relatedTopics;
    float extractionConfidence = 0;
};

struct TopicCoachingMetrics {
    int totalCoachingRequests = 0;
    double totalExecutionTime = 0;    // seconds
    double averageExecutionTime = 0;  // seconds
};

// Turns the topics and entities of a text, with what the conversation memory holds of them,
// into at most three ranked coaching suggestions: topic-specific, entity-based and
// evolution-based, all from fixed rule texts. What it publishes and keeps (the latest
// suggestions and context, the last 50 suggestions) belongs to the signed-in user's conversation
// session: it is forgotten when the user leaves the account or a session starts.
//
// Threads: any, several generations at once; every generation blocks on the vector store.
class TopicAwareCoachingEngine final : public velko::TopicAwareCoachingEngine,
                                       public SessionScopedCache {
public:
    static constexpr float topicCoachingThreshold = 0.5F;
    static constexpr std::size_t maxTopicSuggestions = 3;
    static constexpr double topicContextWindow = 1800;  // seconds
    static constexpr std::size_t entityMentionThreshold = 2;
    static constexpr std::size_t historyLimit = 50;
    static constexpr std::size_t contextSegmentCount = 15;

    struct Dependencies {
        const Clock& clock;
        NotificationCenter& notifications;
        velko::TopicEntityExtractor& extractor;
        TopicEvolutionTracker& tracker;
        TopicQueryInterface& queries;
        // The vector store's query, for topics the tracker has no record of.
        SegmentQuery segments;
        // The conversation memory's recency-weighted segments. Blocking; may throw.
        std::function<std::vector<ConversationSegment>()> recent;
    };

    explicit TopicAwareCoachingEngine(Dependencies dependencies);

    std::vector<TopicCoachingSuggestion> generateTopicAwareSuggestions(
        const std::string& text, const std::optional<std::string>& speaker) override;

    std::vector<TopicCoachingSuggestion> currentTopicSuggestions() const;
    std::optional<TopicCoachingContext> activeTopicContext() const;
    WallTime lastTopicAnalysis() const;
    std::vector<TopicCoachingSuggestion> topicCoachingHistory() const;
    bool isGeneratingTopicCoaching() const { return generating_.load() > 0; }
    TopicCoachingMetrics metrics() const { return metrics_.get(); }

    void sessionDidStart(const CacheScope& scope) override { scope_.reset(scope); }
    void sessionDidEnd() override { scope_.reset({}); }

private:
    struct Published {
        std::vector<TopicCoachingSuggestion> suggestions;
        std::optional<TopicCoachingContext> context;
        WallTime at = WallTime::min();
        std::vector<TopicCoachingSuggestion> history;
    };

    std::vector<TopicCoachingSuggestion> generate(const std::string& text,
                                                  const std::optional<std::string>& speaker,
                                                  const CacheScope& scope);
    TopicCoachingContext buildTopicCoachingContext(TopicExtraction found, std::string text,
                                                   std::vector<ConversationSegment> segments,
                                                   const std::optional<std::string>& speaker);
    std::vector<TopicCoachingSuggestion> generateTopicSuggestions(const TopicCoachingContext& c);
    std::vector<TopicCoachingSuggestion> generateEntitySuggestions(const TopicCoachingContext& c);
    std::vector<TopicCoachingSuggestion> generateEvolutionSuggestions(const TopicCoachingContext& c,
                                                                      const CacheScope& scope);
    std::optional<TopicEvolution> evolutionOf(const ExtractedTopic& topic, const CacheScope& scope);
    TimeRange contextWindow() const;
    void publish(const CacheScope& scope, const std::vector<TopicCoachingSuggestion>& kept,
                 TopicCoachingContext context);
    void recordMetrics(double executionTime);

    Dependencies deps_;
    std::once_flag setup_;
    std::atomic<int> generating_{0};
    mutable std::mutex mutex_;
    Published published_;
    Guarded<TopicCoachingMetrics> metrics_;
    CacheScopeTracker scope_;  // last: its observers end first
};

}  // namespace velko::topics
