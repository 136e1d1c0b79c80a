/*
 * Helpers behind topic evolution records, all rule-based. Word-list tests on lower-cased text pick
 * a stage type and a sentiment score, sentence splitting picks key points, and the character
 * positions of an entity and a topic give their relationship strength. buildEvolution puts a whole
 * record together from stored segments: it sorts them by time and gives each one a context entry
 * with its own sentiment. No function here keeps state between calls, and each record and context
 * that buildEvolution makes gets a fresh random id.
 */
#include "analysis/topics/TopicEvolution.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "analysis/topics/TopicRules.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko::topics {

namespace {

// True as soon as one listed word passes containsTerm. The caller must pass text that is already
// lower-cased, because the lists are lower case.
template <std::size_t N>
bool containsAny(const std::string& lowercased, const std::array<std::string_view, N>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return containsTerm(lowercased, word); });
}

// Counts the distinct list words present, not their occurrences: "good, good, good" scores 1 for
// "good".
template <std::size_t N>
int hitCount(const std::string& lowercased, const std::array<std::string_view, N>& words) {
    return static_cast<int>(std::count_if(words.begin(), words.end(), [&](std::string_view word) {
        return containsTerm(lowercased, word);
    }));
}

// The character position of the first occurrence of `needle`, if any.
std::optional<std::size_t> firstCharacterAt(const std::string& text, const std::string& needle) {
    // find gives a byte offset. Counting the characters of the prefix makes positions comparable
    // with the Text::characterCount lengths used by relationshipStrength, even for multi-byte
    // text.
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) return std::nullopt;
    return Text::characterCount(std::string_view(text).substr(0, at));
}

}  // namespace

EvolutionStageType determineStageType(const std::string& context, bool hasStages) {
    using S = EvolutionStageType;
    // A topic with no stage yet always opens with introduction, whatever its text says.
    if (!hasStages) return S::introduction;
    const std::string lower = Text::lowercased(context);
    // The checks run in this order, so the first match wins: "But what about price?" is
    // exploration, not objection.
    if (containsAny(lower, std::array<std::string_view, 3>{"?", "what", "how"})) {
        return S::exploration;
    }
    if (containsAny(lower, std::array<std::string_view, 3>{"but", "concern", "issue"})) {
        return S::objection;
    }
    if (containsAny(lower, std::array<std::string_view, 3>{"agree", "good", "yes"})) {
        return S::agreement;
    }
    if (containsAny(lower, std::array<std::string_view, 3>{"decision", "next", "move forward"})) {
        return S::resolution;
    }
    return S::development;
}

std::vector<std::string> extractKeyPoints(const std::string& text, const std::string& topicName) {
    const std::string topic = Text::lowercased(topicName);
    std::vector<std::string> points;
    std::size_t start = 0;
    // Reads one sentence at a time. `start <= size` lets a last piece without closing punctuation
    // be read, because a failed find clamps to size. Setting start to end + 1 then passes size and
    // ends the loop.
    while (start <= text.size() && points.size() < 3) {
        const std::size_t end = std::min(text.find_first_of(".!?", start), text.size());
        std::string piece = Text::trimmed(std::string_view(text).substr(start, end - start));
        // Pieces of 20 characters or fewer are dropped even if they name the topic. The topic test
        // runs on a lower-cased copy, while the stored point keeps its original case.
        if (Text::characterCount(piece) > 20 && containsTerm(Text::lowercased(piece), topic)) {
            points.push_back(std::move(piece));
        }
        start = end + 1;
    }
    return points;
}

float analyzeSentiment(const std::string& text) {
    const std::string lower = Text::lowercased(text);
    const int positive =
        hitCount(lower, std::array<std::string_view, 7>{"good", "great", "excellent", "love",
                                                        "like", "interested", "perfect"});
    const int negative =
        hitCount(lower, std::array<std::string_view, 7>{"bad", "terrible", "hate", "dislike",
                                                        "concerned", "worried", "problem"});
    // With no list word the result is a neutral 0 instead of a division by zero. Example: "great
    // and perfect, one problem" gives p = 2 and n = 1, so (2 − 1) / 3 ≈ 0.33.
    if (positive + negative == 0) return 0;
    return static_cast<float>(positive - negative) / static_cast<float>(positive + negative);
}

float relationshipStrength(const std::string& text, const ExtractedEntity& entity,
                           const ExtractedTopic& topic) {
    const std::string lower = Text::lowercased(text);
    const auto entityAt = firstCharacterAt(lower, Text::lowercased(entity.text));
    const auto topicAt = firstCharacterAt(lower, Text::lowercased(topic.name));
    // Half the text length in characters is the distance at which closeness falls to zero. An
    // empty text, or an entity or topic not found, gives the floor of 0.1.
    const std::size_t half = Text::characterCount(text) / 2;
    if (!entityAt || !topicAt || half == 0) return 0.1F;
    // Example: a 200-character text, entity at 10, topic at 60, confidence 0.9, relevance 0.7
    // gives (1 − 50/100) × 0.8 = 0.4. Distances beyond half the length turn negative before the
    // clamp lifts them to 0.1.
    const auto distance =
        static_cast<float>(*entityAt > *topicAt ? *entityAt - *topicAt : *topicAt - *entityAt);
    const float strength = (1.0F - distance / static_cast<float>(half)) *
                           ((entity.confidence + topic.relevance) * 0.5F);
    return std::clamp(strength, 0.1F, 1.0F);
}

TopicEvolution buildEvolution(const std::string& topicName,
                              const std::vector<ConversationSegment>& segments, WallTime now) {
    // Sorts a copy, so the caller's vector keeps its order. The stable sort keeps segments with
    // equal timestamps in their given order.
    std::vector<ConversationSegment> sorted = segments;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    TopicEvolution record;
    record.id = Uuid::random();
    record.topicName = topicName;
    // With no segments, both times fall back to now and mentionCount is 0.
    record.firstMentioned = sorted.empty() ? now : sorted.front().timestamp;
    record.lastMentioned = sorted.empty() ? now : sorted.back().timestamp;
    record.mentionCount = static_cast<int>(sorted.size());
    // No extraction is run on the stored segments, so relevance is fixed: 0.5 for the record and
    // 0.8 for each context.
    record.currentRelevance = 0.5F;
    for (const auto& segment : sorted) {
        // Each speaker is added once, in the order of their earliest segment. A segment without a
        // speaker still adds a context.
        if (segment.speaker && std::find(record.participants.begin(), record.participants.end(),
                                         *segment.speaker) == record.participants.end()) {
            record.participants.push_back(*segment.speaker);
        }
        record.contexts.push_back({Uuid::random(), segment.text, segment.speaker, segment.timestamp,
                                   0.8F, analyzeSentiment(segment.text)});
    }
    return record;
}

}  // namespace velko::topics
