/*
 * Fixed rules behind topic-aware coaching. Topic lines come from a small table of trigger words
 * tried in order, and entity lines from the entity's type. Stages and history counts map to
 * proposed moves, and timestamps become relative-time references. Suggestions are scored and
 * ranked from their relevance, confidence, kind, references and age. Every function depends only
 * on its arguments and the `now` passed in.
 */
#include "analysis/topics/TopicCoachingRules.h"

#include <algorithm>
#include <array>

#include "analysis/topics/TopicRules.h"
#include "model/Addressee.h"
#include "platform/text/Text.h"

namespace velko::topics {

namespace {

// Rows are tried in array order, so a topic matching two rows takes the earlier row's line. Unused
// word slots are empty strings.
struct TopicTextRow {
    std::array<std::string_view, 4> words;  // the first row one of whose words is in the topic
    std::string (*line)(const Addressee&);  // the line before the topic
    const char* beforeTopic;
};

// Order decides overlaps: "pricing timeline" hits row 0 first and gets the budget line.
// `beforeTopic` joins a line that doesn't name the topic to the shown topic, e.g. "Clarify their
// timeline" + " for " + topic.
constexpr std::array<TopicTextRow, 4> topicTextRows{{
    {{"price", "pricing", "cost", "budget"},
     [](const Addressee& party) { return "Ask " + party.object + " about their budget range"; },
     " for "},
    {{"timeline", "schedule", "", ""},
     [](const Addressee& party) { return "Clarify " + party.possessive + " timeline"; },
     " for "},
    {{"feature", "requirement", "", ""},
     [](const Addressee& party) { return "Explore " + party.possessive + " specific needs"; },
     " around "},
    {{"team", "stakeholder", "", ""},
     [](const Addressee& party) { return "Ask " + party.object + " who else is involved"; },
     " in "},
}};

bool matchesRow(const std::string& lowerTopic, const TopicTextRow& row) {
    return std::any_of(row.words.begin(), row.words.end(), [&](std::string_view word) {
        // Empty padding words are skipped so only real trigger words decide a match.
        return !word.empty() && containsTerm(lowerTopic, word);
    });
}

// Whether the line names the topic already ("their budget range" for "budget" or "budgets").
bool namesTopic(const std::string& line, const std::string& lowerTopic, const TopicTextRow& row) {
    const std::string lowerLine = Text::lowercased(line);
    if (containsTerm(lowerLine, lowerTopic)) return true;
    // Besides the whole topic, a trigger word counts only when it appears in both the topic and
    // the line. With party "them" and topic "team size", the line "Ask them who else is involved"
    // shares no trigger, so it becomes "... involved in team size".
    return std::any_of(row.words.begin(), row.words.end(), [&](std::string_view word) {
        return !word.empty() && containsTerm(lowerTopic, word) && containsTerm(lowerLine, word);
    });
}

// Only the last segment is read, lower-cased. "work"/"role" is checked before
// "company"/"organization", so a segment with both gets the work line. With no segments the
// generic line is used.
std::string personLine(const std::string& entity, const std::vector<ConversationSegment>& segs) {
    const std::string last = segs.empty() ? "" : Text::lowercased(segs.back().text);
    if (containsTerm(last, "work") || containsTerm(last, "role")) {
        return "Learn more about " + entity + "'s current work";
    }
    if (containsTerm(last, "company") || containsTerm(last, "organization")) {
        return "Understand " + entity + "'s organization better";
    }
    return "Continue the conversation with " + entity;
}

// Evolution-based suggestions carry the largest kind weight. The return after the switch covers
// values outside the listed enumerators.
float typeWeight(TopicCoachingSuggestionType type) {
    switch (type) {
        case TopicCoachingSuggestionType::topicSpecific: return 0.10F;
        case TopicCoachingSuggestionType::entityBased: return 0.15F;
        case TopicCoachingSuggestionType::evolutionBased: return 0.20F;
    }
    return 0.10F;
}

}  // namespace

// Matching uses the lower-cased shown topic, but the appended topic keeps its case. Example:
// "Pricing Model" lower-cases to "pricing model" and matches row 0 by "pricing". The line "Ask
// them about their budget range" names neither the topic nor a shared trigger, so the result is
// "Ask them about their budget range for Pricing Model".
std::string topicCoachingText(const std::string& topicName,
                              const std::vector<ConversationSegment>& segments) {
    const auto party = Addressee::otherPartyOf(segments);
    const std::string shown = topicInWords(topicName);
    const std::string lower = Text::lowercased(shown);
    for (const auto& row : topicTextRows) {
        if (!matchesRow(lower, row)) continue;
        const std::string line = row.line(party);
        return namesTopic(line, lower, row) ? line : line + row.beforeTopic + shown;
    }
    // Reached only when no row's words occur in the topic.
    return "Ask " + party.object + " to elaborate on " + shown;
}

// Technical and business terms share one line but differ in move (clarify vs explore). Only a
// person's line depends on the segments.
std::pair<std::string, TopicActionType> entityCoaching(
    const std::string& entityText, const std::vector<ConversationSegment>& segments,
    EntityType type) {
    using A = TopicActionType;
    switch (type) {
        case EntityType::person: return {personLine(entityText, segments), A::followUp};
        case EntityType::organization:
            return {"Learn more about " + entityText + "'s current initiatives", A::explore};
        case EntityType::product:
            return {"Explore how " + entityText + " fits into their workflow", A::explore};
        case EntityType::place:
            return {"Discuss " + entityText + "'s specific requirements", A::clarify};
        case EntityType::date: return {"Confirm the timeline for " + entityText, A::clarify};
        case EntityType::technicalTerm:
            return {"Clarify what " + entityText + " means to them", A::clarify};
        case EntityType::businessTerm:
            return {"Clarify what " + entityText + " means to them", A::explore};
        case EntityType::other: return {"Get more details about " + entityText, A::explore};
    }
    return {"Get more details about " + entityText, A::explore};
}

TopicActionType topicActionFor(std::size_t historyCount) {
    if (historyCount == 0) return TopicActionType::introduce;
    if (historyCount == 1) return TopicActionType::explore;
    if (historyCount < 5) return TopicActionType::develop;
    return TopicActionType::synthesize;
}

// Each earlier stage proposes the next step along; agreement and resolution both end in a
// follow-up.
TopicActionType evolutionActionFor(EvolutionStageType type) {
    switch (type) {
        case EvolutionStageType::introduction: return TopicActionType::explore;
        case EvolutionStageType::exploration: return TopicActionType::develop;
        case EvolutionStageType::development: return TopicActionType::synthesize;
        case EvolutionStageType::objection: return TopicActionType::address;
        case EvolutionStageType::agreement:
        case EvolutionStageType::resolution: return TopicActionType::followUp;
    }
    return TopicActionType::followUp;
}

std::string relativeTimeText(WallTime date, WallTime now) {
    // Whole seconds with truncating division: 3599 s gives "59m ago", 7199 s gives "1h ago", 90000
    // s gives "1d ago".
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - date).count();
    if (elapsed < 60) return "moments ago";
    if (elapsed < 3600) return std::to_string(elapsed / 60) + "m ago";
    if (elapsed < 86400) return std::to_string(elapsed / 3600) + "h ago";
    return std::to_string(elapsed / 86400) + "d ago";
}

std::vector<std::string> topicHistoryReferences(const std::vector<TopicConversationResult>& results,
                                                WallTime now) {
    std::vector<std::string> references;
    // One reference per result, in the given order, with no limit or merging.
    for (const auto& result : results) {
        references.push_back("Previous discussion (" + relativeTimeText(result.timestamp, now) +
                             ")");
    }
    return references;
}

std::vector<std::string> entityHistoryReferences(
    const std::vector<EntityConversationResult>& results, WallTime now) {
    std::vector<std::string> references;
    for (const auto& result : results) {
        // The "..." is appended even when the context is shorter than 50 characters.
        references.push_back(relativeTimeText(result.timestamp, now) + ": " +
                             Text::prefix(result.context, 50) + "...");
    }
    return references;
}

float suggestionScore(const TopicCoachingSuggestion& suggestion, WallTime now) {
    // Example: relevance 0.8, confidence 0.6, evolution-based, with references, made 30 s ago:
    // 0.32 + 0.18 + 0.20 + 0.1 + 0.05 = 0.85. Relevance and confidence of 1 would reach 1.05 and
    // be capped at 1.
    float score = 0.4F * suggestion.relevanceScore + 0.3F * suggestion.confidence +
                  typeWeight(suggestion.suggestionType);
    if (!suggestion.contextReferences.empty()) score += 0.1F;
    if (now - suggestion.timestamp < std::chrono::seconds(60)) score += 0.05F;
    return std::min(score, 1.0F);
}

void rankSuggestions(std::vector<TopicCoachingSuggestion>& suggestions, WallTime now) {
    // Scores are recomputed on each comparison, all against the same `now`, so the freshness bonus
    // can't change during one sort.
    std::stable_sort(suggestions.begin(), suggestions.end(), [now](const auto& a, const auto& b) {
        return suggestionScore(a, now) > suggestionScore(b, now);
    });
}

std::vector<ConversationSegment> segmentsMentioningTopic(
    const std::vector<ConversationSegment>& segments, const std::string& topicName) {
    // The topic is lower-cased once; each segment's text and its "topics" metadata are lower-cased
    // per check. Segments without that metadata are judged by their text alone, and matching
    // segments are copied out.
    const std::string topic = Text::lowercased(topicName);
    std::vector<ConversationSegment> kept;
    for (const auto& segment : segments) {
        const auto topics = segment.metadata.find("topics");
        if (containsTerm(Text::lowercased(segment.text), topic) ||
            (topics != segment.metadata.end() &&
             containsTerm(Text::lowercased(topics->second), topic))) {
            kept.push_back(segment);
        }
    }
    return kept;
}

}  // namespace velko::topics
