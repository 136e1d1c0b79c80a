/*
 * Builds topic-aware coaching for a text. The extractor finds topics and entities, and the engine
 * queries their recent histories and related topics. It then builds topic, entity and evolution
 * suggestions, ranks and trims them, and publishes them under the mutex with their context. A
 * cache scope taken at the start ties each generation to one user and session: the scope's
 * callback clears published state, and publish refuses a scope that is no longer current. Query
 * failures are logged and leave gaps without ending the generation, and every call is counted and
 * timed.
 */
#include "analysis/topics/TopicAwareCoachingEngine.h"

#include <exception>

#include "analysis/topics/TopicCoachingRules.h"
#include "platform/Log.h"
#include "platform/text/Uuid.h"

namespace velko::topics {

namespace {

// How many leading topics or entities each query and suggestion kind looks at, and how many
// results it asks for; the extractor's order decides which come first.
constexpr std::size_t historyTopics = 5;
constexpr std::size_t historyEntities = 5;
constexpr std::size_t relatedTopicsAsked = 3;
constexpr std::size_t entitiesLookedAt = 2;
constexpr std::size_t evolutionTopicsLookedAt = 2;
constexpr int historyQueryLimit = 5;
constexpr int relatedLimit = 3;
constexpr int evolutionQueryLimit = 50;

// Runs one history query into `into[key]`; a failure is logged and leaves the entry out.
template <class Results, class Query>
void askInto(std::map<std::string, Results>& into, const std::string& key, const char* what,
             Query query) {
    try {
        // From C++17 the right side of an assignment is evaluated first, so a throwing query
        // leaves no default entry behind.
        into[key] = query();
    } catch (const std::exception& error) {
        Log::line("⚠️", "TOPIC COACHING",
                  std::string("Failed to get ") + what + key + ": " + error.what());
    }
}

template <class Results>
const Results& entryOr(const std::map<std::string, Results>& map, const std::string& key) {
    // A missing key gets one shared, static empty value, so callers can hold a reference without a
    // copy.
    static const Results none;
    const auto it = map.find(key);
    return it == map.end() ? none : it->second;
}

template <class Record>
std::vector<Record> leading(const std::vector<Record>& records, std::size_t count) {
    // Copies at most count records; the min keeps the end iterator inside the vector.
    return {records.begin(), records.begin() + static_cast<long>(std::min(count, records.size()))};
}

ConversationSegment segmentOf(const EntityConversationResult& result) {
    std::optional<std::string> speaker;
    // The first participant, if any, becomes the speaker; the segment's other fields stay empty.
    if (!result.participants.empty()) speaker = result.participants.front();
    return {result.conversationId, result.context, speaker, result.timestamp, {}, std::nullopt};
}

// The latest two stages have moved on: another type, or the same with a rise of more than 0.2.
bool hasMovedOn(const TopicEvolution& evolution) {
    const auto& stages = evolution.evolutionStages;
    // Fewer than two stages give nothing to compare. With one type, relevance 0.5 then 0.75 has
    // moved on (a rise of 0.25), while 0.5 then 0.65 has not.
    if (stages.size() < 2) return false;
    const auto& latest = stages.back();
    const auto& previous = stages[stages.size() - 2];
    return latest.stageType != previous.stageType || latest.relevance - previous.relevance > 0.2F;
}

}  // namespace

TopicAwareCoachingEngine::TopicAwareCoachingEngine(Dependencies dependencies)
    : deps_(std::move(dependencies)), scope_(deps_.notifications, [this] {
          std::lock_guard lock(mutex_);
          published_ = {};
      }) {
    Log::line("🎯", "TOPIC COACHING", "Topic-aware coaching engine initialized");
}

std::vector<TopicCoachingSuggestion> TopicAwareCoachingEngine::generateTopicAwareSuggestions(
    const std::string& text, const std::optional<std::string>& speaker) {
    // Logs setup only for the first generation, from whichever thread gets there first.
    std::call_once(setup_, [] {
        Log::line("🎯", "TOPIC COACHING", "Setting up topic-aware coaching with dependencies");
    });
    const TimePoint started = deps_.clock.now();
    // The Finish guard undoes the count and records the time on every exit, throws included.
    ++generating_;
    struct Finish {
        TopicAwareCoachingEngine& engine;
        TimePoint started;
        ~Finish() {
            --engine.generating_;
            engine.recordMetrics(toSeconds(engine.deps_.clock.now() - started));
        }
    } finish{*this, started};
    // The scope is read once here, so every step of this generation, the tracker insert included,
    // belongs to the same user and session.
    return generate(text, speaker, scope_.current());
}

std::vector<TopicCoachingSuggestion> TopicAwareCoachingEngine::generate(
    const std::string& text, const std::optional<std::string>& speaker, const CacheScope& scope) {
    TopicExtraction found = deps_.extractor.extractFromText(text, {});
    // Only the first contextSegmentCount recent segments are kept.
    auto segments = leading(deps_.recent(), contextSegmentCount);
    TopicCoachingContext context =
        buildTopicCoachingContext(std::move(found), text, std::move(segments), speaker);
    std::vector<TopicCoachingSuggestion> suggestions = generateTopicSuggestions(context);
    // Topic suggestions come first, then entity ones, then evolution ones, before rankSuggestions
    // sees them.
    for (auto& more :
         {generateEntitySuggestions(context), generateEvolutionSuggestions(context, scope)}) {
        suggestions.insert(suggestions.end(), more.begin(), more.end());
    }
    rankSuggestions(suggestions, deps_.clock.wallNow());
    // Trimmed after ranking, so the ranked order decides which suggestions survive.
    if (suggestions.size() > maxTopicSuggestions) suggestions.resize(maxTopicSuggestions);
    publish(scope, suggestions, std::move(context));
    Log::line("🎯", "TOPIC COACHING",
              "Generated " + std::to_string(suggestions.size()) + " topic-aware suggestions");
    return suggestions;
}

TimeRange TopicAwareCoachingEngine::contextWindow() const {
    const WallTime now = deps_.clock.wallNow();
    // The window reaches topicContextWindow seconds back from now, converted from a double count
    // so fractions survive: a value of 300 gives now minus five minutes.
    return {now - std::chrono::duration_cast<WallTime::duration>(
                      std::chrono::duration<double>(topicContextWindow)),
            now};
}

TopicCoachingContext TopicAwareCoachingEngine::buildTopicCoachingContext(
    TopicExtraction found, std::string text, std::vector<ConversationSegment> segments,
    const std::optional<std::string>& speaker) {
    TopicCoachingContext context{std::move(found.topics),
                                 std::move(found.entities),
                                 std::move(text),
                                 speaker,
                                 std::move(segments),
                                 {},
                                 {},
                                 {},
                                 found.confidence};
    // Each topic and entity is queried on its own and may fail alone; contextWindow is read afresh
    // for each query, so a later query's window ends slightly later.
    for (const auto& topic : leading(context.currentTopics, historyTopics)) {
        askInto(context.topicHistories, topic.name, "history for topic ", [&] {
            return deps_.queries.getTopicHistory(topic.name, contextWindow(), historyQueryLimit);
        });
    }
    for (const auto& entity : leading(context.currentEntities, historyEntities)) {
        askInto(context.entityHistories, entity.text, "history for entity ", [&] {
            return deps_.queries.getEntityHistory(entity.text, contextWindow(), historyQueryLimit);
        });
    }
    for (const auto& topic : leading(context.currentTopics, relatedTopicsAsked)) {
        askInto(context.relatedTopics, topic.name, "related topics for ", [&] {
            return deps_.queries.getRelatedTopics(topic.name, std::nullopt, relatedLimit);
        });
    }
    return context;
}

std::vector<TopicCoachingSuggestion> TopicAwareCoachingEngine::generateTopicSuggestions(
    const TopicCoachingContext& c) {
    const WallTime now = deps_.clock.wallNow();
    std::vector<TopicCoachingSuggestion> suggestions;
    for (const auto& topic : leading(c.currentTopics, maxTopicSuggestions)) {
        // A topic below the threshold is skipped but still uses a place in the leading slice, so
        // fewer than maxTopicSuggestions can come out.
        if (topic.relevance < topicCoachingThreshold) continue;
        // A topic whose history query failed gets the empty history and the action for zero
        // entries.
        const auto& history = entryOr(c.topicHistories, topic.name);
        suggestions.push_back(
            {Uuid::random(), TopicCoachingSuggestionType::topicSpecific, topic.name, std::nullopt,
             topicCoachingText(topic.name, c.contextSegments), 0.7F, topic.relevance,
             topicActionFor(history.size()), topicHistoryReferences(leading(history, 2), now),
             std::nullopt, now});
    }
    return suggestions;
}

std::vector<TopicCoachingSuggestion> TopicAwareCoachingEngine::generateEntitySuggestions(
    const TopicCoachingContext& c) {
    const WallTime now = deps_.clock.wallNow();
    std::vector<TopicCoachingSuggestion> suggestions;
    for (const auto& entity : leading(c.currentEntities, entitiesLookedAt)) {
        // Only the first two entities are checked, and each needs confidence 0.7 and at least
        // entityMentionThreshold history results.
        if (entity.confidence < 0.7F) continue;
        const auto& history = entryOr(c.entityHistories, entity.text);
        if (history.size() < entityMentionThreshold) continue;
        std::vector<ConversationSegment> segments;
        // History results become segments so that entityCoaching can read them like conversation.
        for (const auto& result : history) segments.push_back(segmentOf(result));
        auto [text, action] = entityCoaching(entity.text, segments, entity.type);
        suggestions.push_back({Uuid::random(), TopicCoachingSuggestionType::entityBased,
                               std::nullopt, entity.text, std::move(text), 0.7F, entity.confidence,
                               action, entityHistoryReferences(leading(history, 3), now),
                               std::nullopt, now});
    }
    return suggestions;
}

std::vector<TopicCoachingSuggestion> TopicAwareCoachingEngine::generateEvolutionSuggestions(
    const TopicCoachingContext& c, const CacheScope& scope) {
    const WallTime now = deps_.clock.wallNow();
    std::vector<TopicCoachingSuggestion> suggestions;
    for (const auto& topic : leading(c.currentTopics, evolutionTopicsLookedAt)) {
        const auto evolution = evolutionOf(topic, scope);
        // No record, a failed lookup or a topic that has not moved on gives no suggestion.
        if (!evolution || !hasMovedOn(*evolution)) continue;
        const auto& latest = evolution->evolutionStages.back();
        suggestions.push_back(
            {Uuid::random(),
             TopicCoachingSuggestionType::evolutionBased,
             topic.name,
             std::nullopt,
             "The topic '" + topic.name + "' is evolving - consider exploring this further",
             0.6F,
             topic.relevance,
             evolutionActionFor(latest.stageType),
             {latest.context},
             latest.stageType,
             now});
    }
    return suggestions;
}

// The tracker's record of the topic; without one, a record built from the stored segments that
// mention it goes into the tracker (unless the tracker made one meanwhile) for later generations.
std::optional<TopicEvolution> TopicAwareCoachingEngine::evolutionOf(const ExtractedTopic& topic,
                                                                    const CacheScope& scope) {
    // A tracked record is used as it is; stored segments are read only when the tracker has none.
    if (auto tracked = deps_.tracker.cachedEvolution(topic.name)) return tracked;
    std::vector<ConversationSegment> mentioning;
    try {
        mentioning = segmentsMentioningTopic(
            deps_.segments(topic.name, evolutionQueryLimit, std::nullopt), topic.name);
    } catch (const std::exception& error) {
        Log::line("⚠️", "TOPIC COACHING",
                  "Failed to get evolution for topic " + topic.name + ": " + error.what());
        return std::nullopt;
    }
    if (mentioning.empty()) return std::nullopt;
    auto built = buildEvolution(topic.name, mentioning, deps_.clock.wallNow());
    // The built record is returned even when the tracker has gained one of its own in the
    // meantime, so this generation uses what it built.
    deps_.tracker.insertIfAbsent(built, scope);
    return built;
}

void TopicAwareCoachingEngine::publish(const CacheScope& scope,
                                       const std::vector<TopicCoachingSuggestion>& kept,
                                       TopicCoachingContext context) {
    std::lock_guard lock(mutex_);
    // Nothing is kept for nobody, and a generation that outlived its user or session publishes
    // nothing into the next one.
    if (scope.userId.empty() || !scope_.isCurrent(scope)) return;
    published_.suggestions = kept;
    published_.context = std::move(context);
    published_.at = deps_.clock.wallNow();
    auto& history = published_.history;
    history.insert(history.end(), kept.begin(), kept.end());
    // History keeps the newest historyLimit entries: with a limit of 50, 48 kept plus 5 new erases
    // the oldest 3.
    if (history.size() > historyLimit) {
        history.erase(history.begin(), history.end() - static_cast<long>(historyLimit));
    }
}

// Each getter copies under the mutex, so a reader never sees a half-published generation.
std::vector<TopicCoachingSuggestion> TopicAwareCoachingEngine::currentTopicSuggestions() const {
    std::lock_guard lock(mutex_);
    return published_.suggestions;
}

std::optional<TopicCoachingContext> TopicAwareCoachingEngine::activeTopicContext() const {
    std::lock_guard lock(mutex_);
    return published_.context;
}

WallTime TopicAwareCoachingEngine::lastTopicAnalysis() const {
    std::lock_guard lock(mutex_);
    return published_.at;
}

std::vector<TopicCoachingSuggestion> TopicAwareCoachingEngine::topicCoachingHistory() const {
    std::lock_guard lock(mutex_);
    return published_.history;
}

void TopicAwareCoachingEngine::recordMetrics(double executionTime) {
    metrics_.write([executionTime](TopicCoachingMetrics& metrics) {
        ++metrics.totalCoachingRequests;
        metrics.totalExecutionTime += executionTime;
        // Average is the total over the count: 0.1 s then 0.3 s give 0.2.
        metrics.averageExecutionTime =
            metrics.totalExecutionTime / static_cast<double>(metrics.totalCoachingRequests);
    });
}

}  // namespace velko::topics
