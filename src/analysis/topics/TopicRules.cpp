#include "analysis/topics/TopicRules.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "platform/text/Graphemes.h"
#include "platform/text/Regex.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko::topics {

namespace {

using WordSet = std::unordered_set<std::string_view>;

const WordSet& stopWords() {
    static const WordSet words{
        "the",   "and",     "but",     "for",   "are",    "with",  "his",    "they",  "this",
        "have",  "from",    "one",     "had",   "word",   "you",   "were",   "all",   "any",
        "your",  "our",     "that",    "what",  "when",   "where", "why",    "who",   "how",
        "can",   "will",    "would",   "could", "should", "more",  "about",  "tell",  "very",
        "also",  "big",     "hey",     "hi",    "hello",  "there", "here",   "yeah",  "yes",
        "no",    "well",    "ok",      "okay",  "said",   "says",  "like",   "just",  "now",
        "then",  "get",     "got",     "going", "come",   "came",  "see",    "saw",   "know",
        "think", "want",    "need",    "make",  "take",   "give",  "look",   "way",   "time",
        "good",  "great",   "right",   "first", "last",   "next",  "before", "after", "over",
        "under", "between", "through", "i",     "me",     "my",    "mine",   "we",    "us",
        "he",    "she",     "it",      "him",   "her",    "its",   "their",  "them",  "themselves"};
    return words;
}

const WordSet& fillerWords() {
    static const WordSet words{"actually", "basically",  "literally", "obviously", "really",
                               "totally",  "definitely", "probably",  "maybe",     "perhaps",
                               "anyway",   "somehow",    "whatever",  "something", "everything",
                               "anything", "someone",    "everyone",  "anyone"};
    return words;
}

const std::array<NamedTerms, 4>& categoryTerms() {
    static const std::array<NamedTerms, 4> lists{
        {{"business",
          {"pricing", "cost", "budget", "revenue", "contract", "agreement", "terms", "negotiation",
           "decision", "approval", "roi", "value", "competitor", "objection"}},
         {"technical",
          {"software", "system", "technology", "platform", "integration", "api", "database", "code",
           "deployment", "architecture", "security", "authentication", "infrastructure"}},
         {"process",
          {"process", "workflow", "procedure", "method", "approach", "strategy", "implementation",
           "setup", "onboarding", "training", "rollout"}},
         {"time",
          {"deadline", "timeline", "schedule", "date", "time", "month", "week", "quarter", "year",
           "milestone", "phase"}}}};
    return lists;
}

struct KeywordRow {
    const char* keyword;
    const char* category;
};

constexpr std::array<KeywordRow, 7> keywordCategoryTable{{{"pricing", "business"},
                                                          {"budget", "business"},
                                                          {"timeline", "business"},
                                                          {"integration", "technical"},
                                                          {"implementation", "process"},
                                                          {"security", "technical"},
                                                          {"workflow", "process"}}};

struct PatternRow {
    Regex expression;
    const char* name;
    float relevance;
};

const std::vector<PatternRow>& topicPatternTable() {
    static const std::vector<PatternRow> rows{
        {Regex("ai|artificial intelligence|machine learning"), "artificial_intelligence", 0.8F},
        {Regex("data|analytics|insights"), "data_analysis", 0.7F},
        {Regex("product|solution|platform"), "product_discussion", 0.7F},
        {Regex("team|collaboration|working"), "team_dynamics", 0.6F}};
    return rows;
}

// The checks an entity and a topic share.
bool isPlainWord(std::string_view lowercased, std::string_view token) {
    return !stopWords().contains(lowercased) && !fillerWords().contains(lowercased) &&
           !Text::consistsOf(token, CharacterSet::punctuation);
}

float entityConfidence(std::string_view token, std::size_t length, EntityType type) {
    float confidence = Text::startsWithUppercase(token) ? 0.8F : 0.5F;
    if (length >= 4) confidence += 0.1F;
    if (type == EntityType::person) confidence += 0.2F;
    if (type == EntityType::organization) confidence += 0.15F;
    return std::min(confidence, 1.0F);
}

EntityType entityTypeOf(NameTag name) {
    switch (name) {
        case NameTag::personalName: return EntityType::person;
        case NameTag::organizationName: return EntityType::organization;
        case NameTag::placeName: return EntityType::place;
        case NameTag::none: return EntityType::other;
    }
    return EntityType::other;
}

ExtractedTopic madeTopic(std::string name, float relevance, WallTime now, std::string context,
                         std::string category) {
    return ExtractedTopic{Uuid::random(),     std::move(name),    relevance, now, 1, {},
                          std::move(context), std::move(category)};
}

// Walks `records` in order keyed by `keyOf`; a later record replaces the kept one only when its
// `score` is strictly higher. The kept records, highest score first.
template <typename Record, typename Key, typename Score>
std::vector<Record> deduplicated(const std::vector<Record>& records, Key keyOf, Score score) {
    std::vector<Record> kept;
    std::unordered_map<std::string, std::size_t> positions;
    for (const Record& record : records) {
        const auto [it, isNew] = positions.try_emplace(keyOf(record), kept.size());
        if (isNew) {
            kept.push_back(record);
        } else if (score(record) > score(kept[it->second])) {
            kept[it->second] = record;
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const Record& a, const Record& b) { return score(a) > score(b); });
    return kept;
}

}  // namespace

TextUnderExtraction::TextUnderExtraction(std::string_view whole, WallTime stamp)
    : text(whole),
      lowercased(Text::lowercased(whole)),
      characterEnds(Graphemes::ends(whole)),
      now(stamp) {}

std::size_t occurrences(std::string_view text, std::string_view needle) {
    if (needle.empty()) return 0;
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

float topicRelevance(std::size_t tokenLength, std::size_t occurrences, std::size_t textLength) {
    const float lengthPart = std::min(static_cast<float>(tokenLength) / 10.0F, 1.0F);
    const float perHundred = static_cast<float>(std::max<std::size_t>(textLength / 100, 1));
    return std::min(lengthPart + static_cast<float>(occurrences) / perHundred, 1.0F);
}

const char* firstMatchingList(std::span<const NamedTerms> lists,
                              const std::function<bool(std::string_view)>& matches) {
    for (const NamedTerms& list : lists) {
        if (std::any_of(list.terms.begin(), list.terms.end(), matches)) return list.name;
    }
    return nullptr;
}

std::string categorizeTopic(std::string_view lowercasedWord) {
    const char* category = firstMatchingList(
        categoryTerms(), [&](std::string_view term) { return containsTerm(lowercasedWord, term); });
    return category ? category : "general";
}

std::string extractContext(std::size_t start, std::size_t end, const TextUnderExtraction& source) {
    const std::size_t length = source.length();
    const std::size_t from = start > 20 ? start - 20 : 0;
    const std::size_t to = length == 0 ? 0 : std::min(end + 20, length - 1);
    if (to <= from) return "";
    const std::size_t firstByte = from == 0 ? 0 : source.characterEnds[from - 1];
    return std::string(source.text.substr(firstByte, source.characterEnds[to - 1] - firstByte));
}

std::optional<ExtractedEntity> entityFrom(const TaggedToken& token,
                                          const TextUnderExtraction& source) {
    const std::size_t length = token.end - token.start;
    const std::string lowercased = Text::lowercased(token.text);
    const bool valid = length >= 2 && isPlainWord(lowercased, token.text) &&
                       (Text::startsWithUppercase(token.text) || length >= 3);
    if (!valid) return std::nullopt;
    const EntityType type = entityTypeOf(token.name);
    if (type == EntityType::person && isGenericSpeakerLabel(token.text)) return std::nullopt;
    return ExtractedEntity{Uuid::random(),
                           token.text,
                           type,
                           entityConfidence(token.text, length, type),
                           source.now,
                           1,
                           extractContext(token.start, token.end, source)};
}

std::optional<ExtractedTopic> topicFrom(const TaggedToken& token,
                                        const TextUnderExtraction& source) {
    if (token.wordClass == WordClass::none) return std::nullopt;
    const std::size_t length = token.end - token.start;
    std::string name = Text::lowercased(token.text);
    if (length < 4 || !isPlainWord(name, token.text)) return std::nullopt;
    const float relevance =
        topicRelevance(length, occurrences(source.lowercased, name), source.length());
    if (relevance < minTopicRelevance) return std::nullopt;
    std::string category = categorizeTopic(name);
    return madeTopic(std::move(name), relevance, source.now,
                     extractContext(token.start, token.end, source), std::move(category));
}

std::vector<ExtractedTopic> patternTopics(std::string_view text, WallTime now) {
    const std::string lowercased = Text::lowercased(text);
    std::vector<ExtractedTopic> topics;
    for (const PatternRow& row : topicPatternTable()) {
        if (row.expression.matches(lowercased)) {
            topics.push_back(madeTopic(row.name, row.relevance, now, "general", "general"));
        }
    }
    return topics;
}

std::vector<ExtractedTopic> keywordTopics(const std::vector<ConversationSegment>& segments,
                                          WallTime now) {
    const std::string joined = Text::lowercased(joinedSegmentTexts(segments));
    std::vector<ExtractedTopic> topics;
    for (const KeywordRow& row : keywordCategoryTable) {
        const std::size_t count = occurrences(joined, row.keyword);
        if (count == 0) continue;
        topics.push_back(madeTopic(row.keyword, std::min(0.3F * static_cast<float>(count), 1.0F),
                                   now, row.category, row.category));
    }
    return topics;
}

std::vector<ExtractedEntity> participantEntities(const std::vector<ConversationSegment>& segments,
                                                 WallTime now) {
    std::vector<ExtractedEntity> participants;
    std::unordered_set<std::string> seen;
    for (const auto& segment : segments) {
        if (!segment.speaker || isGenericSpeakerLabel(*segment.speaker)) continue;
        if (!seen.insert(*segment.speaker).second) continue;
        participants.push_back(ExtractedEntity{Uuid::random(), *segment.speaker, EntityType::person,
                                               0.9F, now, 1, "conversation_participant"});
    }
    return participants;
}

std::vector<ExtractedTopic> deduplicateTopics(const std::vector<ExtractedTopic>& topics) {
    return deduplicated(
        topics, [](const ExtractedTopic& topic) { return topic.name; },
        [](const ExtractedTopic& topic) { return topic.relevance; });
}

std::vector<ExtractedEntity> deduplicateEntities(const std::vector<ExtractedEntity>& entities) {
    return deduplicated(
        entities, [](const ExtractedEntity& entity) { return Text::lowercased(entity.text); },
        [](const ExtractedEntity& entity) { return entity.confidence; });
}

}  // namespace velko::topics
