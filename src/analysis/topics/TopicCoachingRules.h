#pragma once

#include <string>
#include <vector>

#include "analysis/topics/TopicQueryInterface.h"
#include "insight/Topics.h"
#include "model/ConversationSegment.h"
#include "platform/Clock.h"

namespace velko::topics {

// The fixed rules of topic-aware coaching: its texts, its references and its ranking.

// A line naming the other party (the latest speaker who is neither the user nor a generic label,
// else "them" or "their") by the first row the lower-cased topic matches: price/pricing/cost/
// budget, timeline/schedule, feature/requirement, team/stakeholder, anything else. The topic ends
// the line unless the line names it already ("Ask them about their budget range", for "budget").
std::string topicCoachingText(const std::string& topicName,
                              const std::vector<ConversationSegment>& segments);
// The line and the move for an entity of `type`; a person's line reads the last segment.
std::pair<std::string, TopicActionType> entityCoaching(
    const std::string& entityText, const std::vector<ConversationSegment>& segments,
    EntityType type);
// introduce for no history, explore for 1, develop for 2 to 4, synthesize for 5 or more.
TopicActionType topicActionFor(std::size_t historyCount);
// The move an evolution-based line proposes after a stage of `type`.
TopicActionType evolutionActionFor(EvolutionStageType type);

// "moments ago" under a minute (or in the future), "<m>m ago", "<h>h ago", "<d>d ago".
std::string relativeTimeText(WallTime date, WallTime now);
// "Previous discussion (<relative time>)" per result.
std::vector<std::string> topicHistoryReferences(const std::vector<TopicConversationResult>& results,
                                                WallTime now);
// "<relative time>: <first 50 characters of the context>..." per result.
std::vector<std::string> entityHistoryReferences(
    const std::vector<EntityConversationResult>& results, WallTime now);

// 0.4 × relevance + 0.3 × confidence + the kind's weight (0.10, 0.15, 0.20), + 0.1 with
// references, + 0.05 when made within the last minute; at most 1.
float suggestionScore(const TopicCoachingSuggestion& suggestion, WallTime now);
// Best first; equal scores keep their order.
void rankSuggestions(std::vector<TopicCoachingSuggestion>& suggestions, WallTime now);

// The segments whose text or "topics" metadata names the topic, in order.
std::vector<ConversationSegment> segmentsMentioningTopic(
    const std::vector<ConversationSegment>& segments, const std::string& topicName);

}  // namespace velko::topics
