#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "insight/AnalysisEngines.h"
#include "memory/analysis/CacheScope.h"
#include "platform/Clock.h"
#include "platform/Guarded.h"
#include "platform/NotificationCenter.h"
#include "vectorstore/RelevanceQuery.h"

namespace velko::topics {

// A stored segment in which a topic was discussed.
struct TopicConversationResult {
    std::string id;
    std::string conversationId;  // the segment's id
    WallTime timestamp;
    std::vector<std::string> participants;  // the segment's speaker, if any
    std::string context;                    // the segment text
    float topicRelevance = 0.5F;
    std::vector<ExtractedTopic> relatedTopics;
    std::vector<ExtractedEntity> relatedEntities;
};

// A stored segment in which an entity was found.
struct EntityConversationResult {
    std::string id;
    std::string conversationId;
    WallTime timestamp;
    std::vector<std::string> participants;
    std::string context;
    float entityConfidence = 0;
    EntityType entityType = EntityType::other;
    std::vector<ExtractedTopic> relatedTopics;
    std::vector<ExtractedEntity> relatedEntities;
};

enum class TopicRelationshipType { frequent, strong, casual };

// Another topic discussed together with a queried one.
struct TopicRelationship {
    std::string id;
    std::string primaryTopic;
    std::string relatedTopic;
    float relationshipStrength = 0;
    int coOccurrenceCount = 0;
    float averageRelevance = 0;
    TopicRelationshipType relationshipType = TopicRelationshipType::casual;
};

// A related topic counted over a history.
struct TopicCoOccurrence {
    std::string topicName;  // as first met
    int coOccurrenceCount = 0;
    float averageRelevance = 0;
    std::vector<std::string> conversations;  // segment ids
};

// The vector store's segment query: the signed-in user's current session, matching `query`.
// Blocking; throws the store's failure.
using SegmentQuery = std::function<std::vector<ConversationSegment>(
    const std::string& query, int limit, const std::optional<TimeRange>& range)>;

// Whether a segment discusses a topic: the text or its "topics" metadata names it, or the
// segment's words overlap the topic's by more than 0.3.
bool filterSegmentForTopic(const ConversationSegment& segment, const std::string& topicName);
// |A ∩ B| / |A ∪ B| of the two texts' lower-cased words (split at white space); 0 when both are
// empty.
double calculateWordOverlap(const std::string& a, const std::string& b);
// Strength (average relevance + min(count / 10, 1)) / 2; frequent from 5 co-occurrences, else
// strong above 0.8 average relevance, else casual.
TopicRelationship buildRelationship(const TopicCoOccurrence& coOccurrence,
                                    const std::string& topicName);
// "topic_<name in lower case>_limit_<n>", with "_range_<start>_<end>" (seconds since 1970).
std::string topicHistoryKey(const std::string& topicName, const std::optional<TimeRange>& range,
                            int limit);

// Answers which stored segments discussed a topic or named an entity, and which topics went
// together with a topic. Topic histories are cached for 1800 s, per signed-in user and
// conversation session: the cache is forgotten when the user leaves the account or a session
// starts, and a query made without a signed-in user is never cached.
//
// Threads: any, several at once; every query blocks on the vector store.
class TopicQueryInterface final : public SessionScopedCache {
public:
    static constexpr int defaultQueryLimit = 20;
    static constexpr int maxQueryResults = 100;
    static constexpr double cacheTTL = 1800;  // seconds
    static constexpr std::size_t cacheSizeBeforePruning = 50;
    static constexpr std::size_t queryHistoryLimit = 100;

    struct Dependencies {
        const Clock& clock;
        NotificationCenter& notifications;
        velko::TopicEntityExtractor& extractor;
        SegmentQuery segments;
    };

    explicit TopicQueryInterface(Dependencies dependencies);

    // Newest first, at most `limit` (20 when none is given). Throws the store's failure.
    std::vector<TopicConversationResult> getTopicHistory(const std::string& topicName,
                                                         const std::optional<TimeRange>& range,
                                                         std::optional<int> limit);
    // Strongest first, at most `limit`. Throws the store's failure.
    std::vector<TopicRelationship> getRelatedTopics(const std::string& topicName,
                                                    const std::optional<TimeRange>& range,
                                                    int limit);
    // Newest first, at most `limit` (20 when none is given). Throws the store's failure.
    std::vector<EntityConversationResult> getEntityHistory(const std::string& entityText,
                                                           const std::optional<TimeRange>& range,
                                                           std::optional<int> limit);

    // The topic names of the last 100 histories answered from the store in the current
    // session, oldest first; forgotten with the cache.
    std::vector<std::string> queryHistory() const { return queryHistory_.get(); }
    std::size_t cacheSize() const;

    void sessionDidStart(const CacheScope& scope) override { scope_.reset(scope); }
    void sessionDidEnd() override { scope_.reset({}); }

private:
    struct CachedQueryResult {
        std::vector<TopicConversationResult> results;
        WallTime timestamp;
    };
    using CacheKey = std::pair<CacheScope, std::string>;

    std::optional<std::vector<TopicConversationResult>> cachedHistory(const CacheKey& key);
    void cacheResults(const CacheKey& key, const std::vector<TopicConversationResult>& results);
    std::vector<TopicConversationResult> buildTopicResults(
        const std::vector<ConversationSegment>& segments, const std::string& topicName);
    std::vector<EntityConversationResult> buildEntityResults(
        const std::vector<ConversationSegment>& segments, const std::string& entityText);
    TopicExtraction extractionOf(const std::string& text);
    void recordQuery(const CacheScope& askedIn, const std::string& topicName);
    bool isFresh(WallTime cachedAt) const;

    Dependencies deps_;
    mutable std::mutex cacheMutex_;
    std::map<CacheKey, CachedQueryResult> queryCache_;
    Guarded<std::vector<std::string>> queryHistory_;
    CacheScopeTracker scope_;  // last: its observers end first
};

}  // namespace velko::topics
