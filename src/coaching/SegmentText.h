#pragma once

#include <string>
#include <vector>

#include "model/ConversationParties.h"

namespace velko::coaching {

// The segment texts joined with single spaces, in segment order.
std::string conversationText(const std::vector<ConversationSegment>& segments);
// The distinct speaker labels the segments carry ("unknown" included), first heard first.
std::vector<std::string> speakerSet(const std::vector<ConversationSegment>& segments);
// The speaker set without the label "unknown": the people an action may name.
std::vector<std::string> participantsOf(const std::vector<ConversationSegment>& segments);
// Pieces between single whitespace or newline characters, empty ones counted: "a  b" is three.
std::size_t pieceCount(const std::string& text);

}  // namespace velko::coaching
