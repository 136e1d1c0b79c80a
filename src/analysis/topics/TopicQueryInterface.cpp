/*
 * Answers questions about stored conversation segments: the history of a topic, the topics said
 * together with it, and the history of an entity. Each query asks the segment source for
 * candidates and keeps those that match by text, metadata or word overlap. It then runs the
 * extractor on each kept text to score it and list its other topics and entities. Topic histories
 * are cached per session scope and key with a time-to-live, and asked topic names go into a
 * bounded history; the scope callback clears both. getRelatedTopics builds on getTopicHistory and
 * shares its cache, while entity histories are neither cached nor recorded.
 */
#include "analysis/topics/TopicQueryInterface.h"

#include <algorithm>
#include <set>

#include "analysis/topics/TopicRules.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko::topics {

namespace {

// Texts longer than this many characters also get pattern topics merged in extractionOf.
constexpr std::size_t patternTopicsAboveLength = 100;

// A set, so a repeated word counts once in the overlap.
std::set<std::string> lowercasedWords(const std::string& text) {
    std::set<std::string> words;
    for (const auto& piece : Text::split(Text::lowercased(text))) words.insert(piece);
    return words;
}

// Only the metadata value is lower-cased here, so `lower` must already be lower case.
bool metadataNames(const ConversationSegment& segment, const char* key, const std::string& lower) {
    const auto it = segment.metadata.find(key);
    return it != segment.metadata.end() && containsTerm(Text::lowercased(it->second), lower);
}

// Seconds since the epoch as a double, written into cache keys.
double unixSeconds(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

std::vector<std::string> speakerOf(const ConversationSegment& segment) {
    if (!segment.speaker) return {};
    return {*segment.speaker};
}

template <class Result>
void sortNewestFirst(std::vector<Result>& results) {
    std::stable_sort(results.begin(), results.end(),
                     [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
}

template <class Result>
std::vector<Result> firstOf(std::vector<Result> results, int count) {
    if (results.size() > static_cast<std::size_t>(count)) results.resize(count);
    return results;
}

}  // namespace

bool filterSegmentForTopic(const ConversationSegment& segment, const std::string& topicName) {
    const std::string topic = Text::lowercased(topicName);
    const std::string text = Text::lowercased(segment.text);
    // A segment matches by the name in its text, the name in its "topics" metadata, or word
    // overlap above 0.3. Example: topic "pricing plan" against "the plan" shares {plan} out of
    // {the, plan, pricing}, which is ≈ 0.33, so it is kept.
    return containsTerm(text, topic) || metadataNames(segment, "topics", topic) ||
           calculateWordOverlap(text, topic) > 0.3;
}

// Shared distinct words divided by all distinct words. Two texts with no words give 0 instead of
// dividing by zero.
double calculateWordOverlap(const std::string& a, const std::string& b) {
    const auto first = lowercasedWords(a);
    const auto second = lowercasedWords(b);
    std::set<std::string> both;
    std::set_intersection(first.begin(), first.end(), second.begin(), second.end(),
                          std::inserter(both, both.begin()));
    std::set<std::string> either = first;
    either.insert(second.begin(), second.end());
    if (either.empty()) return 0;
    return static_cast<double>(both.size()) / static_cast<double>(either.size());
}

TopicRelationship buildRelationship(const TopicCoOccurrence& coOccurrence,
                                    const std::string& topicName) {
    const int count = coOccurrence.coOccurrenceCount;
    const float relevance = coOccurrence.averageRelevance;
    // Example: count 3 and relevance 0.9 give frequency 0.3, type strong (under 5, relevance above
    // 0.8) and strength (0.9 + 0.3) / 2 = 0.6. A count of 5 or more is frequent whatever the
    // relevance, and frequency stops rising at 10.
    const float frequency = std::min(static_cast<float>(count) / 10.0F, 1.0F);
    TopicRelationshipType type = TopicRelationshipType::casual;
    if (count >= 5) {
        type = TopicRelationshipType::frequent;
    } else if (relevance > 0.8F) {
        type = TopicRelationshipType::strong;
    }
    return {
        Uuid::random(), topicName, coOccurrence.topicName, (relevance + frequency) * 0.5F, count,
        relevance,      type};
}

std::string topicHistoryKey(const std::string& topicName, const std::optional<TimeRange>& range,
                            int limit) {
    // Name, limit and window bounds all go into the key, so the same topic with another limit or
    // window is cached apart. Letter case is ignored: "Pricing" with limit 10 gives
    // "topic_pricing_limit_10".
    std::string key = "topic_" + Text::lowercased(topicName) + "_limit_" + std::to_string(limit);
    if (range) {
        key += "_range_" + NumberText::shortest(unixSeconds(range->start)) + "_" +
               NumberText::shortest(unixSeconds(range->end));
    }
    return key;
}

TopicQueryInterface::TopicQueryInterface(Dependencies dependencies)
    : deps_(std::move(dependencies)), scope_(deps_.notifications, [this] {
          {
              // The cache is cleared under its own mutex, and the history is reset through its
              // guarded setter.
              std::lock_guard lock(cacheMutex_);
              queryCache_.clear();
          }
          // The topic names asked about are the conversation's words as well.
          queryHistory_.set({});
      }) {
    Log::line("🔍", "TOPIC QUERY", "Topic query interface initialized");
}

std::vector<TopicConversationResult> TopicQueryInterface::getTopicHistory(
    const std::string& topicName, const std::optional<TimeRange>& range, std::optional<int> limit) {
    const int n = limit.value_or(defaultQueryLimit);
    // The key pairs the current scope with the query string, so the same question in another
    // session misses the cache.
    const CacheKey key{scope_.current(), topicHistoryKey(topicName, range, n)};
    if (auto cached = cachedHistory(key)) {
        Log::line("⚡", "TOPIC QUERY", "Cache hit for topic: " + topicName);
        return firstOf(std::move(*cached), n);
    }
    std::vector<ConversationSegment> kept;
    // Asks for three times n, capped at maxQueryResults, because the filter may reject some
    // candidates. For n = 10 it asks for 30.
    for (auto& segment : deps_.segments(topicName, std::min(n * 3, maxQueryResults), range)) {
        if (filterSegmentForTopic(segment, topicName)) kept.push_back(std::move(segment));
    }
    // Only the newest n are ever answered, now and from the cache (its key holds n): only they
    // are read for their topics.
    const std::size_t found = kept.size();
    sortNewestFirst(kept);
    auto results = buildTopicResults(firstOf(std::move(kept), n), topicName);
    // Both calls check the scope captured before the source was read, so an answer that outlives
    // its session is neither cached nor recorded.
    cacheResults(key, results);
    recordQuery(key.first, topicName);
    // The log reports every match found, which can be more than the n returned.
    Log::line("🔍", "TOPIC QUERY",
              "Found " + std::to_string(found) + " conversations for topic: " + topicName);
    return results;
}

std::optional<std::vector<TopicConversationResult>> TopicQueryInterface::cachedHistory(
    const CacheKey& key) {
    std::lock_guard lock(cacheMutex_);
    const auto it = queryCache_.find(key);
    if (it == queryCache_.end()) return std::nullopt;
    // A stale entry is removed on the read that finds it.
    if (isFresh(it->second.timestamp)) return it->second.results;
    queryCache_.erase(it);
    return std::nullopt;
}

// Only what a signed-in user asked in the session still under way is kept, so a query that
// outlives its session or its user leaves nothing behind.
void TopicQueryInterface::cacheResults(const CacheKey& key,
                                       const std::vector<TopicConversationResult>& results) {
    std::lock_guard lock(cacheMutex_);
    if (key.first.userId.empty() || !scope_.isCurrent(key.first)) return;
    queryCache_[key] = {results, deps_.clock.wallNow()};
    // Example: at 50 entries nothing is pruned. At 51, stale entries go first, then the oldest by
    // timestamp until 50 remain.
    if (queryCache_.size() <= cacheSizeBeforePruning) return;
    std::erase_if(queryCache_,
                  [this](const auto& entry) { return !isFresh(entry.second.timestamp); });
    // A window that ends now makes a new key at every ask, so past fifty the oldest answers go
    // too: half an hour of them, never asked for again, would otherwise pile up through a call.
    while (queryCache_.size() > cacheSizeBeforePruning) {
        queryCache_.erase(std::min_element(
            queryCache_.begin(), queryCache_.end(),
            [](const auto& a, const auto& b) { return a.second.timestamp < b.second.timestamp; }));
    }
}

bool TopicQueryInterface::isFresh(WallTime cachedAt) const {
    // Inclusive: an entry exactly cacheTTL seconds old still counts as fresh.
    return std::chrono::duration<double>(deps_.clock.wallNow() - cachedAt).count() <= cacheTTL;
}

std::size_t TopicQueryInterface::cacheSize() const {
    std::lock_guard lock(cacheMutex_);
    return queryCache_.size();
}

TopicExtraction TopicQueryInterface::extractionOf(const std::string& text) {
    TopicExtraction found = deps_.extractor.extractTopicsAndEntities(text);
    // Short texts use only extractTopicsAndEntities. Longer ones get pattern topics added and
    // deduplicated, and their entities are left unchanged.
    if (Text::characterCount(text) <= patternTopicsAboveLength) return found;
    auto topics = found.topics;
    const auto patterns = deps_.extractor.extractPatternTopics(text);
    topics.insert(topics.end(), patterns.begin(), patterns.end());
    found.topics = deps_.extractor.deduplicateTopics(topics);
    return found;
}

std::vector<TopicConversationResult> TopicQueryInterface::buildTopicResults(
    const std::vector<ConversationSegment>& segments, const std::string& topicName) {
    const std::string topic = Text::lowercased(topicName);
    std::vector<TopicConversationResult> results;
    for (const auto& segment : segments) {
        TopicExtraction found = extractionOf(segment.text);
        const auto match = std::find_if(found.topics.begin(), found.topics.end(),
                                        [&](auto& t) { return Text::lowercased(t.name) == topic; });
        // The name must match exactly after lower-casing. A segment kept by metadata or overlap
        // whose extraction lacks the topic still appears, with relevance 0.5.
        const float relevance = match == found.topics.end() ? 0.5F : match->relevance;
        // relatedTopics can include the queried topic itself; getRelatedTopics skips it by key.
        results.push_back({Uuid::random(), segment.id, segment.timestamp, speakerOf(segment),
                           segment.text, relevance, std::move(found.topics),
                           std::move(found.entities)});
    }
    sortNewestFirst(results);
    return results;
}

// Under the history's lock: a query that outlives its scope either records before the change of
// scope forgets the history, or sees the new scope and records nothing.
void TopicQueryInterface::recordQuery(const CacheScope& askedIn, const std::string& topicName) {
    queryHistory_.write([&](std::vector<std::string>& history) {
        if (!scope_.isCurrent(askedIn)) return;
        history.push_back(topicName);
        // Keeps the newest queryHistoryLimit names. A name asked twice appears twice.
        if (history.size() > queryHistoryLimit) history.erase(history.begin());
    });
}

std::vector<TopicRelationship> TopicQueryInterface::getRelatedTopics(
    const std::string& topicName, const std::optional<TimeRange>& range, int limit) {
    const std::string queried = Text::lowercased(topicName);
    std::vector<std::string> order;
    std::map<std::string, TopicCoOccurrence> counts;
    // Always reads up to 50 history results, whatever `limit` is; `limit` caps only the
    // relationships returned.
    for (const auto& result : getTopicHistory(topicName, range, 50)) {
        for (const auto& topic : result.relatedTopics) {
            const std::string key = Text::lowercased(topic.name);
            if (key == queried) continue;
            // Keys are lower-cased, while the name is kept as first seen. `order` holds the order
            // of first appearance, and the stable sort below keeps it among equal strengths.
            auto [it, isNew] = counts.try_emplace(key, TopicCoOccurrence{topic.name, 0, 0, {}});
            if (isNew) order.push_back(key);
            auto& seen = it->second;
            const auto before = static_cast<float>(seen.coOccurrenceCount);
            // Running mean: relevances 0.6 and then 0.9 give 0.6 and then 0.75.
            seen.averageRelevance =
                (seen.averageRelevance * before + topic.relevance) / (before + 1);
            ++seen.coOccurrenceCount;
            seen.conversations.push_back(result.conversationId);
        }
    }
    std::vector<TopicRelationship> relationships;
    for (const auto& key : order)
        relationships.push_back(buildRelationship(counts[key], topicName));
    std::stable_sort(relationships.begin(), relationships.end(), [](const auto& a, const auto& b) {
        return a.relationshipStrength > b.relationshipStrength;
    });
    Log::line(
        "🔗", "TOPIC QUERY",
        "Found " + std::to_string(relationships.size()) + " related topics for: " + topicName);
    return firstOf(std::move(relationships), limit);
}

std::vector<EntityConversationResult> TopicQueryInterface::getEntityHistory(
    const std::string& entityText, const std::optional<TimeRange>& range,
    std::optional<int> limit) {
    const int n = limit.value_or(defaultQueryLimit);
    const std::string entity = Text::lowercased(entityText);
    std::vector<ConversationSegment> kept;
    // Asks for twice n. Extraction runs on every kept segment, and n is applied only at the end.
    for (auto& segment : deps_.segments(entityText, std::min(n * 2, maxQueryResults), range)) {
        if (containsTerm(Text::lowercased(segment.text), entity) ||
            metadataNames(segment, "entities", entity)) {
            kept.push_back(std::move(segment));
        }
    }
    auto results = buildEntityResults(kept, entityText);
    Log::line(
        "🔍", "TOPIC QUERY",
        "Found " + std::to_string(results.size()) + " conversations with entity: " + entityText);
    return firstOf(std::move(results), n);
}

std::vector<EntityConversationResult> TopicQueryInterface::buildEntityResults(
    const std::vector<ConversationSegment>& segments, const std::string& entityText) {
    const std::string entity = Text::lowercased(entityText);
    std::vector<EntityConversationResult> results;
    for (const auto& segment : segments) {
        TopicExtraction found = extractionOf(segment.text);
        const auto match = std::find_if(found.entities.begin(), found.entities.end(), [&](auto& e) {
            return Text::lowercased(e.text) == entity;
        });
        // A segment kept by its text or metadata is still dropped when the extractor does not find
        // the entity, so fewer than n results can come back.
        if (match == found.entities.end()) continue;
        const float confidence = match->confidence;
        const EntityType type = match->type;
        // Removal compares the exact text. A found entity spelled in another letter case than
        // entityText stays in the list.
        std::erase_if(found.entities, [&](const auto& e) { return e.text == entityText; });
        results.push_back({Uuid::random(), segment.id, segment.timestamp, speakerOf(segment),
                           segment.text, confidence, type, std::move(found.topics),
                           std::move(found.entities)});
    }
    sortNewestFirst(results);
    return results;
}

}  // namespace velko::topics
