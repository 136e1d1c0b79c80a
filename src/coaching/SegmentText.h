#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/ConversationSegment.h"

namespace velko::coaching {

// The segment texts joined with single spaces, in segment order.
std::string conversationText(const std::vector<ConversationSegment>& segments);
// The distinct speaker labels the segments carry ("unknown" included), first heard first.
std::vector<std::string> speakerSet(const std::vector<ConversationSegment>& segments);
// The speaker set without the label "unknown": the people an action may name.
std::vector<std::string> participantsOf(const std::vector<ConversationSegment>& segments);
// The participant an action addresses when it needs one: any will do, but the other side reads
// better than the local user's own "You". None when there are no participants.
std::optional<std::string> oneParticipant(const std::vector<std::string>& participants);
// Pieces between single whitespace or newline characters, empty ones counted: "a  b" is three.
std::size_t pieceCount(const std::string& text);

}  // namespace velko::coaching
