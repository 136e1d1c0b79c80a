/*
 * Keeps one map of topic records for the current session, keyed by lower-cased name and guarded by
 * one mutex. trackEvolution is the write path: for each segment it updates or creates the record
 * of every topic, then links every entity to each tracked topic of that segment, then prunes.
 * Topics must go in before entities so the links find their records. The readers and
 * insertIfAbsent take the same lock, and insertIfAbsent fills gaps without overwriting. scope_ is
 * handed forget, which clears the records and the last tracking time. Metrics and the last update
 * time sit in their own guarded values, outside the lock.
 */
#include "analysis/topics/TopicEvolutionTracker.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko::topics {

namespace {

// A new record starts with both times at the topic's own first mention, so the update that follows
// measures its gap from there. The counts start at zero and that update raises them.
TopicEvolution firstMention(const ExtractedTopic& topic) {
    TopicEvolution record;
    record.id = Uuid::random();
    record.topicName = topic.name;
    record.firstMentioned = topic.firstMentioned;
    record.lastMentioned = topic.firstMentioned;
    return record;
}

double secondsBetween(WallTime from, WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

// A long call mentions a topic hundreds of times: the oldest entries make room.
template <class Entry>
void appendKeepingNewest(std::vector<Entry>& list, Entry entry) {
    // Once keptPerList entries are held, the front one goes before the push. Example: the 51st
    // mention removes the first entry and leaves 50, oldest first.
    if (list.size() >= TopicEvolutionTracker::keptPerList) list.erase(list.begin());
    list.push_back(std::move(entry));
}

}  // namespace

TopicEvolutionTracker::TopicEvolutionTracker(const Clock& clock, NotificationCenter& notifications)
    : clock_(clock), scope_(notifications, [this] { forget(); }) {
    Log::line("📈", "EVOLUTION", "Topic evolution tracking initialized");
}

void TopicEvolutionTracker::trackEvolution(const std::vector<ExtractedTopic>& topics,
                                           const std::vector<ExtractedEntity>& entities,
                                           const ConversationSegment& segment,
                                           const std::optional<std::string>& speaker, float) {
    // now() times the call for the metrics, and wallNow() stamps every record touched in this
    // call.
    const TimePoint started = clock_.now();
    const WallTime now = clock_.wallNow();
    {
        std::lock_guard lock(mutex_);
        // Without a signed-in user's session there is nobody to keep the records for.
        if (scope_.current().userId.empty()) return;
        // All topics are recorded before any entity, because updateEntityRelationships skips
        // topics that have no record yet.
        for (const auto& topic : topics)
            updateTopicEvolution(records_, topic, segment, speaker, now);
        for (const auto& entity : entities) {
            updateEntityRelationships(records_, entity, topics, segment, now);
        }
        // Pruning runs inside the same lock after the updates. The records touched here have
        // lastMentioned equal to now, so they always survive.
        pruneIfFull(records_, now);
        lastTrackedAt_ = now;
    }
    // Set after the lock is released, from a fresh wall reading, so it can be slightly later than
    // lastTrackedAt_.
    lastTrackingUpdate_.set(clock_.wallNow());
    updateMetrics(toSeconds(clock_.now() - started));
    Log::line("📈", "EVOLUTION",
              "Tracked evolution for " + std::to_string(topics.size()) + " topics");
}

void TopicEvolutionTracker::updateTopicEvolution(Records& records, const ExtractedTopic& topic,
                                                 const ConversationSegment& segment,
                                                 const std::optional<std::string>& speaker,
                                                 WallTime now) {
    // Keys are lower-cased, so "Pricing" and "pricing" share one record, whose topicName keeps the
    // spelling of the first mention.
    auto [it, isNew] = records.try_emplace(Text::lowercased(topic.name), firstMention(topic));
    TopicEvolution& record = it->second;
    // The gap is measured before lastMentioned is overwritten, and it decides below whether this
    // mention opens a new stage.
    const double elapsed = secondsBetween(record.lastMentioned, now);
    record.lastMentioned = now;
    ++record.mentionCount;
    // Replaced by the latest mention's relevance, not averaged.
    record.currentRelevance = topic.relevance;
    if (speaker && std::find(record.participants.begin(), record.participants.end(), *speaker) ==
                       record.participants.end()) {
        record.participants.push_back(*speaker);
    }
    record.relatedEntities.insert(topic.relatedEntities.begin(), topic.relatedEntities.end());
    const float sentiment = analyzeSentiment(segment.text);
    appendKeepingNewest(record.contexts,
                        {Uuid::random(), segment.text, speaker, now, topic.relevance, sentiment});
    // Example: mentions at 0 s, 60 s and 200 s. The first opens the introduction stage, 60 s is
    // under the 120 s gap and adds only a context, and 200 s (140 s later) opens a stage typed
    // from its text. hasStages is read before the push. Stages have no cap here, unlike contexts.
    if (elapsed >= minEvolutionGap || record.evolutionStages.empty()) {
        record.evolutionStages.push_back(
            {Uuid::random(), now, determineStageType(segment.text, !record.evolutionStages.empty()),
             topic.relevance, segment.text, speaker, extractKeyPoints(segment.text, topic.name),
             sentiment});
    }
    Log::line("📈", "EVOLUTION",
              "Updated topic '" + topic.name + "' - " + std::to_string(record.mentionCount) +
                  " mentions, " + std::to_string(record.evolutionStages.size()) + " stages");
}

void TopicEvolutionTracker::updateEntityRelationships(Records& records,
                                                      const ExtractedEntity& entity,
                                                      const std::vector<ExtractedTopic>& topics,
                                                      const ConversationSegment& segment,
                                                      WallTime now) {
    for (const auto& topic : topics) {
        // Only topics that already have a record get a link. One entity in a segment with three
        // tracked topics adds three entries, each scored against the same segment text.
        const auto it = records.find(Text::lowercased(topic.name));
        if (it == records.end()) continue;
        appendKeepingNewest(it->second.entityRelationships,
                            {Uuid::random(), entity.text, entity.type, topic.name, now,
                             segment.text, relationshipStrength(segment.text, entity, topic)});
    }
}

// Records idle for the tracking window go once the cache has grown past its size; recent ones
// always stay.
void TopicEvolutionTracker::pruneIfFull(Records& records, WallTime now) {
    // Example: 101 records, 30 of them idle for an hour or more. Those 30 go and 71 remain. If all
    // are recent, the map stays above 100.
    if (records.size() <= pruneAbove) return;
    std::erase_if(records, [&](const auto& entry) {
        return secondsBetween(entry.second.lastMentioned, now) >= evolutionTrackingWindow;
    });
}

std::vector<TopicEvolution> TopicEvolutionTracker::activeTopics() const {
    std::vector<TopicEvolution> active;
    {
        std::lock_guard lock(mutex_);
        // Activity is judged against the last tracking time, not the clock, so a quiet stretch
        // does not empty the list. Before any tracking in this session the answer is empty.
        if (!lastTrackedAt_) return active;
        for (const auto& [key, record] : records_) {
            if (secondsBetween(record.lastMentioned, *lastTrackedAt_) < evolutionTrackingWindow) {
                active.push_back(record);
            }
        }
    }
    // The copies are sorted outside the lock. The stable sort keeps map order (alphabetical by
    // key) among equal counts.
    std::stable_sort(active.begin(), active.end(),
                     [](const auto& a, const auto& b) { return a.mentionCount > b.mentionCount; });
    return active;
}

std::optional<TopicEvolution> TopicEvolutionTracker::cachedEvolution(
    const std::string& topicName) const {
    std::lock_guard lock(mutex_);
    const auto it = records_.find(Text::lowercased(topicName));
    if (it == records_.end()) return std::nullopt;
    // Returns a copy, so later tracking does not change what the caller holds.
    return it->second;
}

void TopicEvolutionTracker::insertIfAbsent(TopicEvolution record, const CacheScope& scope) {
    std::lock_guard lock(mutex_);
    // The passed scope and the current one are compared under the lock, so a record built for a
    // session that has since ended is dropped.
    if (scope.userId.empty() || !scope_.isCurrent(scope)) return;
    const std::string key = Text::lowercased(record.topicName);
    // try_emplace leaves any existing record untouched, so a tracked record wins over a built one.
    records_.try_emplace(key, std::move(record));
    pruneIfFull(records_, clock_.wallNow());
}

std::size_t TopicEvolutionTracker::recordCount() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

void TopicEvolutionTracker::updateMetrics(double executionTime) {
    // Running mean, for example: updates of 0.2 s and 0.4 s give a total of 0.6 and an average of
    // 0.3.
    metrics_.write([executionTime](EvolutionMetrics& metrics) {
        ++metrics.totalEvolutionUpdates;
        metrics.totalExecutionTime += executionTime;
        metrics.averageExecutionTime =
            metrics.totalExecutionTime / static_cast<double>(metrics.totalEvolutionUpdates);
    });
}

void TopicEvolutionTracker::forget() {
    // Holds the records' lock, so it never clears in the middle of an update. A tracking call
    // either completes before the clear or runs on the emptied map.
    std::lock_guard lock(mutex_);
    records_.clear();
    lastTrackedAt_.reset();
}

}  // namespace velko::topics
