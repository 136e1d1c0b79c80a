#pragma once

#include <vector>

#include "llm/ChatMessage.h"

namespace velko {

// What a request is built from: the messages the question builders fill.
struct ConversationContext {
    std::vector<ChatMessage> messages;
};

}  // namespace velko
