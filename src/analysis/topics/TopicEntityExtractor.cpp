/*
 * Reads topics and entities from text by tagging words, marking known names and deduplicating.
 * Readings are remembered per text and known-names list, and remembered ones are restamped on
 * reuse. extractFromText adds keyword topics and participant entities from segments, merges and
 * deduplicates them, scales the confidence, and updates running timing metrics. extractFromSegment
 * trims that result by importance and adds a conversation type and participant roles.
 */
#include "analysis/topics/TopicEntityExtractor.h"

#include <algorithm>

#include "analysis/topics/SegmentPass.h"
#include "analysis/topics/TopicRules.h"
#include "platform/Log.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko::topics {

namespace {

// Pattern topics are added only for texts longer than 100 characters as counted by
// Text::characterCount.
constexpr std::size_t patternTopicsAbove = 100;
// Both factors multiply a confidence already clamped to at most 1, so extractFromText can return
// 1.1 for a clamped 1.0.
constexpr float patternConfidenceFactor = 1.05F;
constexpr float textPassConfidenceFactor = 1.1F;

// min(L / 200, 1) × (0.1 T + 0.15 E), kept within 0.1 … 1.
float extractionConfidence(std::size_t length, std::size_t topics, std::size_t entities) {
    // Example: length 100 with 3 topics and 2 entities gives 0.5 × (0.3 + 0.3) = 0.3. Nothing
    // found gives 0, raised to 0.1.
    const float lengthFactor = std::min(static_cast<float>(length) / 200.0F, 1.0F);
    const float found = 0.1F * static_cast<float>(topics) + 0.15F * static_cast<float>(entities);
    return std::clamp(lengthFactor * found, 0.1F, 1.0F);
}

template <typename Record>
void keepFirst(std::vector<Record>& records, std::size_t count) {
    // Keeps the leading records, so the order coming out of deduplication decides which survive.
    if (records.size() > count) records.resize(count);
}

template <typename Record>
void append(std::vector<Record>& to, const std::vector<Record>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// A remembered reading's records made anew: each has an id of its own and the time asked.
TopicExtraction restamped(TopicExtraction extraction, WallTime now) {
    // Reused records get fresh ids and the current time, so two calls never return records with
    // the same id.
    for (auto& topic : extraction.topics) {
        topic.id = Uuid::random();
        topic.firstMentioned = now;
    }
    for (auto& entity : extraction.entities) {
        entity.id = Uuid::random();
        entity.firstMentioned = now;
    }
    return extraction;
}

}  // namespace

TopicEntityExtractor::TopicEntityExtractor(const WordTagger& tagger, const Clock& clock,
                                           KnownNames knownNames)
    : tagger_(tagger), clock_(clock), knownNames_(std::move(knownNames)) {}

TopicExtraction TopicEntityExtractor::extractTopicsAndEntities(const std::string& text) {
    // Blank text returns an empty extraction before the clock or memo is touched.
    if (Text::trimmed(text).empty()) return {};
    const WallTime now = clock_.wallNow();
    // Known names are fetched on every call and form part of the memo key, so a changed name list
    // misses the memo.
    std::vector<std::string> names = knownNames_ ? knownNames_() : std::vector<std::string>{};
    if (auto kept = memo_.find(text, names)) return restamped(std::move(*kept), now);
    // The session is taken before the read, so keep receives the session that was current when
    // reading began.
    const std::uint64_t session = memo_.session();
    TopicExtraction result = read(text, names, now);
    memo_.keep(session, text, std::move(names), result);
    return result;
}

TopicExtraction TopicEntityExtractor::read(const std::string& text,
                                           const std::vector<std::string>& names,
                                           WallTime now) const {
    const TextUnderExtraction source(text, now);
    std::vector<ExtractedEntity> entities;
    std::vector<ExtractedTopic> topics;
    std::vector<TaggedToken> tokens = tagger_.tag(text);
    // Names are marked on the tagged tokens before the walk, so entityFrom and topicFrom see them.
    if (!names.empty()) markKnownNames(tokens, names);
    // White space and punctuation tokens are never entities or topics.
    for (const TaggedToken& token : tokens) {
        if (token.kind != TokenKind::word) continue;
        if (auto entity = entityFrom(token, source)) entities.push_back(std::move(*entity));
        if (auto topic = topicFrom(token, source)) topics.push_back(std::move(*topic));
    }
    TopicExtraction result{topics::deduplicateTopics(topics), topics::deduplicateEntities(entities),
                           0};
    // Confidence uses the deduplicated counts before trimming, so the per-segment limits don't
    // lower it.
    result.confidence =
        extractionConfidence(source.length(), result.topics.size(), result.entities.size());
    keepFirst(result.topics, maxTopicsPerSegment);
    keepFirst(result.entities, maxEntitiesPerSegment);
    return result;
}

TopicExtraction TopicEntityExtractor::extractTopicsWithPatterns(const std::string& text) {
    // The base reading may come from the memo. Only topics gain pattern results; entities are left
    // as read.
    TopicExtraction result = extractTopicsAndEntities(text);
    if (Text::characterCount(text) <= patternTopicsAbove) return result;
    append(result.topics, extractPatternTopics(text));
    result.topics = topics::deduplicateTopics(result.topics);
    result.confidence *= patternConfidenceFactor;
    return result;
}

TopicExtraction TopicEntityExtractor::extractFromText(
    const std::string& text, const std::vector<ConversationSegment>& segments) {
    const TimePoint started = clock_.now();
    ++extracting_;
    // The reading's own topics and entities come first; topics from segment keywords and entities
    // from participants are appended before deduplicating across both.
    TopicExtraction result = extractTopicsAndEntities(text);
    const WallTime now = clock_.wallNow();
    append(result.topics, keywordTopics(segments, now));
    append(result.entities, participantEntities(segments, now));
    result.topics = topics::deduplicateTopics(result.topics);
    result.entities = topics::deduplicateEntities(result.entities);
    result.confidence *= textPassConfidenceFactor;
    lastExtractionTime_ = clock_.wallNow();
    Log::line("🏷️", "TOPIC",
              "Extracted " + std::to_string(result.topics.size()) + " topics, " +
                  std::to_string(result.entities.size()) + " entities");
    --extracting_;
    // Elapsed time uses the monotonic `now`, while lastExtractionTime_ uses wall time.
    updateMetrics(std::chrono::duration<double>(clock_.now() - started).count());
    return result;
}

SegmentExtractionResult TopicEntityExtractor::extractFromSegment(
    const std::string& text, const std::vector<ConversationSegment>& segments, int maxTopics) {
    const TopicExtraction found = extractFromText(text, segments);
    // A negative maxTopics counts as 0. Entities may number twice the topic limit, e.g. 5 topics
    // and 10 entities.
    const auto limit = static_cast<std::size_t>(std::max(maxTopics, 0));
    SegmentExtractionResult result;
    result.topics = importantTopics(found.topics, limit);
    result.entities = tellingEntities(found.entities, 2 * limit);
    result.conversationType = classifyConversationType(text, segments);
    // Roles are inferred from the trimmed entities, while confidence comes from the untrimmed
    // extraction.
    result.participantRoles = inferParticipantRoles(result.entities);
    result.confidence = found.confidence;
    return result;
}

std::vector<ExtractedTopic> TopicEntityExtractor::extractPatternTopics(const std::string& text) {
    return patternTopics(text, clock_.wallNow());
}

std::vector<ExtractedTopic> TopicEntityExtractor::deduplicateTopics(
    const std::vector<ExtractedTopic>& topics) {
    // The `topics::` qualification reaches the free function; unqualified, the name would resolve
    // to this member and recurse.
    return topics::deduplicateTopics(topics);
}

std::vector<ExtractedEntity> TopicEntityExtractor::deduplicateEntities(
    const std::vector<ExtractedEntity>& entities) {
    return topics::deduplicateEntities(entities);
}

void TopicEntityExtractor::updateMetrics(double executionTime) {
    // Running average: after 4 extractions totalling 2.0 s, the average is 0.5 s.
    metrics_.write([executionTime](ExtractionMetrics& metrics) {
        ++metrics.totalExtractions;
        metrics.totalExecutionTime += executionTime;
        metrics.averageExecutionTime =
            metrics.totalExecutionTime / static_cast<double>(metrics.totalExtractions);
    });
}

}  // namespace velko::topics
