#pragma once

#include <map>
#include <string>
#include <vector>

#include "insight/Topics.h"
#include "model/ConversationSegment.h"

namespace velko::topics {

// The rules of the segment pass, which condenses recent conversation for the memory's summary.

// The kept topics of relevance 0.5 or more in order of importance (business first, then
// technical, process and time topics, then general ones; the more relevant first within each),
// at most `limit`.
std::vector<ExtractedTopic> importantTopics(const std::vector<ExtractedTopic>& topics,
                                            std::size_t limit);
// Entities of confidence 0.6 or more, the higher-ranked type first (the more confident first
// within a type, as they come), at most `limit`.
std::vector<ExtractedEntity> tellingEntities(const std::vector<ExtractedEntity>& entities,
                                             std::size_t limit);
// "discovery", "demo", "negotiation" or "closing" by the first phrase list, in that order, with
// a phrase in the text or the segments; "general" when none has.
std::string classifyConversationType(const std::string& text,
                                     const std::vector<ConversationSegment>& segments);
// A role for each person entity by the words of its context; a later one of the same text wins.
std::map<std::string, std::string> inferParticipantRoles(
    const std::vector<ExtractedEntity>& entities);

}  // namespace velko::topics
