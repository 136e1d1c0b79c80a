/*
 * Rule functions that turn tagged word tokens and conversation segments into scored topics and
 * entities. The fixed word lists and tables are built once, on first use, and only ever read. A
 * caller builds one TextUnderExtraction per text and passes it to entityFrom and topicFrom, so
 * every record from that text shares its lower-case form, character positions and timestamp.
 * markKnownNames rewrites token name tags in place, and both entityFrom and topicFrom read those
 * tags, so it changes which tokens become people and which become topics. The dedup functions then
 * merge records by name, keeping the highest score.
 */
#include "analysis/topics/TopicRules.h"

#include <algorithm>
#include <array>
#include <cmath>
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
    // Function-local statics are initialised once, safely across threads. The string_view entries
    // point at string literals, which never go away. Entries are lower case, so callers must look
    // them up with lower-cased words.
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
    // Checked alongside the stop words by isPlainWord, so a word in either list is neither a topic
    // nor an entity.
    static const WordSet words{"actually", "basically",  "literally", "obviously", "really",
                               "totally",  "definitely", "probably",  "maybe",     "perhaps",
                               "anyway",   "somehow",    "whatever",  "something", "everything",
                               "anything", "someone",    "everyone",  "anyone"};
    return words;
}

// What any conversation is full of, whatever it is about: thanks, hedges and agreement, the
// general nouns that stand in for what is meant, and the calendar's units ("this week", "next
// quarter": when, not what). The subject share and the everyday weight below judge other words
// by their use; these are common in talk and rare in the written corpus the counts come from, or
// common in both and still no subject.
const WordSet& conversationalWords() {
    // Consulted only by isContentWord. A word here cannot become a topic or an unnamed entity, but
    // a tagged person, organisation or place is not checked against this list.
    static const WordSet words{
        "thanks",   "thank",     "sense",   "mean",      "means",     "meaning",  "understand",
        "taking",   "honestly",  "okay",    "alright",   "really",    "thing",    "things",
        "stuff",    "lot",       "lots",    "way",       "ways",      "kind",     "kinds",
        "sort",     "sorts",     "bit",     "point",     "points",    "question", "questions",
        "idea",     "ideas",     "fact",    "case",      "part",      "moment",   "today",
        "tomorrow", "yesterday", "tonight", "morning",   "afternoon", "evening",  "guy",
        "guys",     "folks",     "people",  "everybody", "somebody",  "nobody",   "nothing",
        "sure",     "course",    "matter",  "chance",    "hand",      "mind",     "word",
        "words",    "talk",      "chat",    "hello",     "pleasure",  "sorry",    "day",
        "days",     "week",      "weeks",   "month",     "months",    "quarter",  "year",
        "years",    "hour",      "hours",   "minute",    "minutes"};
    return words;
}

const std::array<NamedTerms, 4>& categoryTerms() {
    // Order matters, because categorizeTopic takes the first list with a term that occurs inside
    // the word. A term also matches inside longer words: "decisions" contains "decision" and lands
    // in business, and "codes" contains "code" and lands in technical.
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

// Used only by keywordTopics, which makes each keyword the topic name and uses the row's category
// as both its context and its category. Matches are by substring, so "budgets" counts for
// "budget".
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
    // The expressions are compiled once on first call. Apart from the first pattern they match
    // anywhere in a word, so "team" inside "steam" counts. A matching row always gives its fixed
    // relevance, however many times it matches.
    static const std::vector<PatternRow> rows{
        // "ai" only as a word: inside "said", "again" or "email" it would make every call
        // about artificial intelligence.
        {Regex("\\bai\\b|artificial intelligence|machine learning"), "artificial_intelligence",
         0.8F},
        {Regex("data|analytics|insights"), "data_analysis", 0.7F},
        {Regex("product|solution|platform"), "product_discussion", 0.7F},
        {Regex("team|collaboration|working"), "team_dynamics", 0.6F}};
    return rows;
}

// The checks an entity and a topic share.
bool isPlainWord(std::string_view lowercased, std::string_view token) {
    // List membership is checked on the lower-cased form, so "The" is rejected. The punctuation
    // test uses the token as written.
    return !stopWords().contains(lowercased) && !fillerWords().contains(lowercased) &&
           !Text::consistsOf(token, CharacterSet::punctuation);
}

// Words used as verbs this much more often than as nouns name no subject ("makes", "taking",
// "offers"), however the tagger classes them; "meeting", "deal" and "support" still do.
constexpr float minSubjectShare = 0.1F;

// Of a word's everyday uses, the share that names something, smoothed so that a word known from
// few uses is not judged on them alone.
float subjectShare(const TaggedToken& token) {
    // Add-one smoothing: a word the tagger has no counts for gets 1/2 and passes. With 0 noun uses
    // and 30 verb uses the share is 1/32, about 0.03. With 5 and 60 it is 6/67, about 0.09. Both
    // fall below the 0.1 minimum.
    return static_cast<float>(token.nounUses + 1) /
           static_cast<float>(token.nounUses + token.verbUses + 2);
}

// What a conversation can be about: a noun or verb that names a subject, not one of talk's own
// words.
bool isContentWord(const TaggedToken& token, std::string_view lowercased) {
    // Rejects tokens the tagger gave no word class, mostly-verb words, and talk's own vocabulary.
    // The caller must pass the lower-cased text for the list lookup.
    return token.wordClass != WordClass::none && subjectShare(token) >= minSubjectShare &&
           !conversationalWords().contains(lowercased);
}

float entityConfidence(std::string_view token, std::size_t length, EntityType type) {
    // Worked example: "Acme", 4 characters, tagged as an organisation, scores 0.8 + 0.1 + 0.15 =
    // 1.05, which the cap brings to 1. A lower-case "budget" of type other scores 0.5 + 0.1 = 0.6.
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
    // Reached only for a value outside the listed enumerators.
    return EntityType::other;
}

ExtractedTopic madeTopic(std::string name, float relevance, WallTime now, std::string context,
                         std::string category) {
    // Every topic starts with an occurrence count of 1, an empty list and a fresh random id.
    // Same-named topics therefore differ in id, which is why deduplication keys on name.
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
        // Maps each key to its index in `kept`. try_emplace inserts only an unseen key, so a tie
        // in score leaves the first record in place.
        const auto [it, isNew] = positions.try_emplace(keyOf(record), kept.size());
        if (isNew) {
            kept.push_back(record);
        } else if (score(record) > score(kept[it->second])) {
            kept[it->second] = record;
        }
    }
    // A stable sort keeps first-seen order among equal scores. Example: [a 0.5, b 0.7, a 0.9]
    // keeps a at 0.9 in slot 0 and b, then sorts them to a 0.9, b 0.7.
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const Record& a, const Record& b) { return score(a) > score(b); });
    return kept;
}

}  // namespace

// `text` is only a view. The caller's string must outlive this object and every context taken from
// it. The lower-case copy is made once here, so topicFrom does not redo it for each token.
TextUnderExtraction::TextUnderExtraction(std::string_view whole, WallTime stamp)
    : text(whole),
      lowercased(Text::lowercased(whole)),
      characterEnds(Graphemes::ends(whole)),
      now(stamp) {}

std::size_t occurrences(std::string_view text, std::string_view needle) {
    // Without this guard, finding an empty needle would return the same position forever and never
    // end the loop.
    if (needle.empty()) return 0;
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

float topicRelevance(std::size_t tokenLength, std::size_t occurrences, std::size_t textLength,
                     float weight) {
    // Example: "company" (7 characters) found once in an 80-character text. perHundred is max(0,
    // 1) = 1 and the sum is 0.7 + 1 = 1.7. With 800 noun uses the weight is sqrt(50/800) = 0.25,
    // giving 0.425, which clears the 0.3 minimum.
    const float lengthPart = std::min(static_cast<float>(tokenLength) / 10.0F, 1.0F);
    const float perHundred = static_cast<float>(std::max<std::size_t>(textLength / 100, 1));
    return std::min((lengthPart + static_cast<float>(occurrences) / perHundred) * weight, 1.0F);
}

float everydayWeight(std::uint32_t nounUses) {
    if (nounUses <= everydayUsesAtFullWeight) return 1.0F;
    // Example: 200 noun uses gives sqrt(50/200) = 0.5; 50 or fewer gives 1.
    return std::sqrt(static_cast<float>(everydayUsesAtFullWeight) / static_cast<float>(nounUses));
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
    // Stopping at length − 1 means the text's last character is never included. An empty text
    // gives 0 here, and the check below then returns empty before any index is read.
    const std::size_t to = length == 0 ? 0 : std::min(end + 20, length - 1);
    if (to <= from) return "";
    // characterEnds[i] is the byte just past character i, so character `from` starts where
    // character from − 1 ends. Example: in a 30-character text, a token at [5, 9) gives from 0 and
    // to 29, the bytes of characters 0 to 28.
    const std::size_t firstByte = from == 0 ? 0 : source.characterEnds[from - 1];
    return std::string(source.text.substr(firstByte, source.characterEnds[to - 1] - firstByte));
}

void markKnownNames(std::vector<TaggedToken>& tokens, const std::vector<std::string>& names) {
    std::unordered_map<std::string, std::string> spellings;
    for (const std::string& name : names) {
        // Generic labels are skipped so they never mark ordinary words as a person.
        if (isGenericSpeakerLabel(name)) continue;
        const auto words = Text::words(name);
        // Only a name's first word is matched. When two names share a lower-case first word, the
        // spelling seen first is the one kept.
        if (!words.empty()) spellings.try_emplace(Text::lowercased(words.front()), words.front());
    }
    // With no usable names, the tokens are left exactly as they were.
    if (spellings.empty()) return;
    for (TaggedToken& token : tokens) {
        if (token.kind != TokenKind::word) continue;
        const auto known = spellings.find(Text::lowercased(token.text));
        if (known == spellings.end()) continue;
        // A marked token is rewritten with the known spelling. That is why entityFrom later sees a
        // capital letter and topicFrom skips the token.
        token.name = NameTag::personalName;
        token.text = known->second;
    }
}

std::optional<ExtractedEntity> entityFrom(const TaggedToken& token,
                                          const TextUnderExtraction& source) {
    const std::size_t length = token.end - token.start;
    const std::string lowercased = Text::lowercased(token.text);
    // Length counts characters: a capitalised two-character word passes, while a lower-case word
    // needs at least three.
    const bool valid = length >= 2 && isPlainWord(lowercased, token.text) &&
                       (Text::startsWithUppercase(token.text) || length >= 3);
    if (!valid) return std::nullopt;
    const EntityType type = entityTypeOf(token.name);
    if (type == EntityType::person && isGenericSpeakerLabel(token.text)) return std::nullopt;
    // A word that names nothing is notable only when it could be a topic.
    if (type == EntityType::other && !isContentWord(token, lowercased)) return std::nullopt;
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
    // A name is an entity, not a subject.
    if (token.name != NameTag::none) return std::nullopt;
    const std::size_t length = token.end - token.start;
    std::string name = Text::lowercased(token.text);
    if (length < 4 || !isPlainWord(name, token.text) || !isContentWord(token, name)) {
        return std::nullopt;
    }
    // Occurrences are counted on the whole lower-cased text, inside longer words too: "plan" also
    // counts within "planning".
    const float relevance = topicRelevance(length, occurrences(source.lowercased, name),
                                           source.length(), everydayWeight(token.nounUses));
    if (relevance < minTopicRelevance) return std::nullopt;
    std::string category = categorizeTopic(name);
    return madeTopic(std::move(name), relevance, source.now,
                     extractContext(token.start, token.end, source), std::move(category));
}

std::vector<ExtractedTopic> patternTopics(std::string_view text, WallTime now) {
    // Lower-cases the text itself, so callers may pass it as written.
    const std::string lowercased = Text::lowercased(text);
    std::vector<ExtractedTopic> topics;
    for (const PatternRow& row : topicPatternTable()) {
        if (row.expression.matches(lowercased)) {
            // Pattern topics carry no position, so their context is the literal "general", as is
            // their category.
            topics.push_back(madeTopic(row.name, row.relevance, now, "general", "general"));
        }
    }
    return topics;
}

std::vector<ExtractedTopic> keywordTopics(const std::vector<ConversationSegment>& segments,
                                          WallTime now) {
    // Segments are joined before counting, so one count covers the whole batch. Example: "budget"
    // three times gives 0.9, four or more gives 1.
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
        // Speakers are deduplicated by exact string, so labels differing only in letter case give
        // two people here. deduplicateEntities later merges them.
        if (!seen.insert(*segment.speaker).second) continue;
        participants.push_back(ExtractedEntity{Uuid::random(), *segment.speaker, EntityType::person,
                                               0.9F, now, 1, "conversation_participant"});
    }
    return participants;
}

std::vector<ExtractedTopic> deduplicateTopics(const std::vector<ExtractedTopic>& topics) {
    // Keys are names as stored. topicFrom lower-cases its names, so they merge with a same-named
    // keyword topic.
    return deduplicated(
        topics, [](const ExtractedTopic& topic) { return topic.name; },
        [](const ExtractedTopic& topic) { return topic.relevance; });
}

std::vector<ExtractedEntity> deduplicateEntities(const std::vector<ExtractedEntity>& entities) {
    // The lower-cased key merges "Acme" and "ACME", and the kept record keeps its own spelling.
    return deduplicated(
        entities, [](const ExtractedEntity& entity) { return Text::lowercased(entity.text); },
        [](const ExtractedEntity& entity) { return entity.confidence; });
}

}  // namespace velko::topics
