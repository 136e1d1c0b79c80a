#pragma once

#include <optional>
#include <string>
#include <vector>

#include "coaching/EnhancedActionContext.h"
#include "insight/Coaching.h"
#include "insight/Topics.h"
#include "model/Addressee.h"
#include "model/ConversationSegment.h"

namespace velko::coaching {

// The keyword rules that turn the conversation's topics, the people named in it and its speakers
// into contextual actions. Every test is a plain substring test on lower-cased text, so "work"
// also matches inside "network". Segments come oldest first: the last one is the latest said.

// A new action with a fresh id.
ContextualAction newAction(std::string icon, std::string text, ContextualAction::ActionType type);

// The most recent segment whose text mentions `name` (ignoring case), if any.
std::optional<ConversationSegment> findLatestSegmentMentioning(
    const std::string& name, const std::vector<ConversationSegment>& segments);

// The speaker rule: what to ask or suggest about `topic` given how `speaker` talked in the
// segment that mentioned it last. Always yields an action.
ContextualAction generatePersonActions(const std::string& topic, const Addressee& speaker,
                                       const std::string& speakerText);

// The participant rule: bridging, innovation or global themes of the whole conversation.
std::optional<ContextualAction> generateOrganizationActions(const Addressee& participant,
                                                            const std::string& conversationText);

// "Clarify what <topic> means in this context" for a well-known technical term nobody asked
// about yet.
std::optional<ContextualAction> definitionAction(const std::string& topic,
                                                 const std::string& lowerConversation);

// The speaker, participant and definition actions of one important topic, in that order. The
// speaker rule names whoever mentioned the topic last, the other party when that was the user or
// a generic label, and nobody for an unlabelled mention.
std::vector<ContextualAction> topicActions(const std::string& topic,
                                           const std::optional<Addressee>& participant,
                                           const std::vector<ConversationSegment>& segments);

// What to ask the person `name`: the important topic they spoke of most, else the first one
// that is not their own name, else their perspective.
ContextualAction personAction(const std::string& name, const std::vector<TopicImportance>& topics,
                              const std::vector<ConversationSegment>& segments);

// Follow-ups for `name` from the last segment, and next steps once the conversation is long.
std::vector<ContextualAction> followUpActions(const Addressee& name,
                                              const std::vector<ConversationSegment>& segments);

// Whether `action` speaks to this conversation.
bool isRelevant(const ContextualAction& action, const std::string& lowerConversation,
                const std::vector<ConversationSegment>& segments);

// What is offered when no rule found anything relevant.
ContextualAction fallbackAction();

}  // namespace velko::coaching
