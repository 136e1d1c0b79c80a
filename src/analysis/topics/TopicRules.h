#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "insight/Topics.h"
#include "model/ConversationParties.h"
#include "model/ConversationSegment.h"
#include "platform/language/WordTagger.h"

namespace velko::topics {

// The extractor's rules: fixed word lists, keyword and pattern tables over lower-cased text.
// Lengths and positions count user-perceived characters.

// A list of words or phrases, named after what they stand for.
struct NamedTerms {
    const char* name;
    std::vector<std::string_view> terms;
};
// The name of the first list, in order, with a term for which `matches` holds (terms tried in
// order); nothing when no list has one.
const char* firstMatchingList(std::span<const NamedTerms> lists,
                              const std::function<bool(std::string_view)>& matches);
// Whether `needle` occurs anywhere in `text`.
inline bool containsTerm(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// A tagger topic needs at least this relevance.
inline constexpr float minTopicRelevance = 0.3F;

// What every record made from one text shares: the text, its lower-case form, its length, where
// each of its characters ends (in bytes), and the time the records are stamped with.
struct TextUnderExtraction {
    TextUnderExtraction(std::string_view whole, WallTime stamp);

    std::string_view text;
    std::string lowercased;
    std::vector<std::size_t> characterEnds;
    WallTime now;

    std::size_t length() const { return characterEnds.size(); }
};

// Marks the words that are a known person's name (its first word, in any letter case) as
// naming that person, spelt as the system knows the name; generic speaker labels name nobody.
void markKnownNames(std::vector<TaggedToken>& tokens, const std::vector<std::string>& names);
// The entity a word token gives, or nothing when the word is no entity (too short, a stop or
// filler word, punctuation only, short and lower-case, a generic speaker label taken for a
// person's name, or a word that names nothing and could be no topic).
std::optional<ExtractedEntity> entityFrom(const TaggedToken& token,
                                          const TextUnderExtraction& source);
// The topic a noun or verb token gives, or nothing when it is no topic (a name, too short, a
// stop, filler or conversational word, a word used mostly as a verb, punctuation only, or not
// relevant enough).
std::optional<ExtractedTopic> topicFrom(const TaggedToken& token,
                                        const TextUnderExtraction& source);

// min((min(N / 10, 1) + O / max(L div 100, 1)) × weight, 1) for a token of N characters that
// occurs O times (inside longer words too) in a text of L characters.
float topicRelevance(std::size_t tokenLength, std::size_t occurrences, std::size_t textLength,
                     float weight = 1.0F);
// Words used this often in everyday English, or less, weigh fully as topics.
inline constexpr std::uint32_t everydayUsesAtFullWeight = 50;
// How much a word's mentions weigh as a topic: 1 up to `everydayUsesAtFullWeight` uses as a
// noun, then falling with the square root of them, so that a word common in any talk ("year",
// "company") needs more mentions than a rarer one ("budget", "contract") to count.
float everydayWeight(std::uint32_t nounUses);
// "business", "technical", "process", "time" or "general", by the first list with a term inside
// the lower-case word.
std::string categorizeTopic(std::string_view lowercasedWord);
// Up to 20 characters either side of [start, end), never taking in the text's last character.
std::string extractContext(std::size_t start, std::size_t end, const TextUnderExtraction& source);
// Non-overlapping occurrences of `needle` in `text`.
std::size_t occurrences(std::string_view text, std::string_view needle);

// The topics of the pattern table whose expression occurs anywhere in the lower-case text, in
// table order ("data" in "database" counts, "ai" only as a word of its own).
std::vector<ExtractedTopic> patternTopics(std::string_view text, WallTime now);
// The keyword topics of the segments' joined, lower-case texts: 0.3 per occurrence, at most 1.
std::vector<ExtractedTopic> keywordTopics(const std::vector<ConversationSegment>& segments,
                                          WallTime now);
// One person at 0.9 for each distinct speaker label that names somebody, in order of first
// appearance.
std::vector<ExtractedEntity> participantEntities(const std::vector<ConversationSegment>& segments,
                                                 WallTime now);

// Same-named topics merged, the first of the highest relevance kept; most relevant first.
std::vector<ExtractedTopic> deduplicateTopics(const std::vector<ExtractedTopic>& topics);
// Entities of the same lower-case text merged, the first of the highest confidence kept (with its
// own spelling); most confident first.
std::vector<ExtractedEntity> deduplicateEntities(const std::vector<ExtractedEntity>& entities);

}  // namespace velko::topics
