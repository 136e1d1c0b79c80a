#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/topics/TopicEvolution.h"
#include "insight/AnalysisEngines.h"
#include "memory/analysis/CacheScope.h"
#include "platform/Clock.h"
#include "platform/Guarded.h"
#include "platform/NotificationCenter.h"

namespace velko::topics {

struct EvolutionMetrics {
    int totalEvolutionUpdates = 0;
    double totalExecutionTime = 0;    // seconds
    double averageExecutionTime = 0;  // seconds
};

// Follows each topic of the current conversation through time: how often and by whom it was
// mentioned, in which words, with which entities, and through which stages it moved. Rule-based
// and in memory. The records belong to the signed-in user's conversation session: they are
// forgotten when the user leaves the account and when a session starts, and nothing is recorded
// while nobody is signed in.
//
// Threads: any, several at once. Each update of a record (read, change, write back) holds the
// cache's lock throughout, so concurrent mentions of one topic are never lost.
class TopicEvolutionTracker final : public velko::TopicEvolutionTracker, public SessionScopedCache {
public:
    static constexpr double evolutionTrackingWindow = 3600;  // seconds
    static constexpr double minEvolutionGap = 120;           // seconds
    static constexpr std::size_t pruneAbove = 100;           // records
    // Mentions and entity relationships a record keeps, the newest ones: as many segments as the
    // coaching engine reads to build a record of a topic. The counts still cover the whole call.
    static constexpr std::size_t keptPerList = 50;

    TopicEvolutionTracker(const Clock& clock, NotificationCenter& notifications);

    void trackEvolution(const std::vector<ExtractedTopic>& topics,
                        const std::vector<ExtractedEntity>& entities,
                        const ConversationSegment& segment,
                        const std::optional<std::string>& speaker, float confidence) override;

    // The record of a topic (any letter case), if the current session has one.
    std::optional<TopicEvolution> cachedEvolution(const std::string& topicName) const;
    // Stores `record` under its topic unless the session already has one: a built record never
    // replaces a tracked one. Recorded only for `scope` while it is still the current one.
    void insertIfAbsent(TopicEvolution record, const CacheScope& scope);
    CacheScope scope() const { return scope_.current(); }

    // The records mentioned within the hour before the last tracking, most mentioned first. Made
    // when asked: a copy of every record at each mention would cost more as the call goes on.
    std::vector<TopicEvolution> activeTopics() const;
    WallTime lastTrackingUpdate() const { return lastTrackingUpdate_.get(); }
    EvolutionMetrics evolutionMetrics() const { return metrics_.get(); }
    std::size_t recordCount() const;

    void sessionDidStart(const CacheScope& scope) override { scope_.reset(scope); }
    void sessionDidEnd() override { scope_.reset({}); }

private:
    using Records = std::map<std::string, TopicEvolution>;

    void updateTopicEvolution(Records& records, const ExtractedTopic& topic,
                              const ConversationSegment& segment,
                              const std::optional<std::string>& speaker, WallTime now);
    void updateEntityRelationships(Records& records, const ExtractedEntity& entity,
                                   const std::vector<ExtractedTopic>& topics,
                                   const ConversationSegment& segment, WallTime now);
    void pruneIfFull(Records& records, WallTime now);
    void updateMetrics(double executionTime);
    void forget();

    const Clock& clock_;
    mutable std::mutex mutex_;
    Records records_;                        // by lower-cased topic name
    std::optional<WallTime> lastTrackedAt_;  // none before the first tracking of the session
    Guarded<WallTime> lastTrackingUpdate_{WallTime::min()};
    Guarded<EvolutionMetrics> metrics_;
    CacheScopeTracker scope_;  // last: its observers end first
};

}  // namespace velko::topics
