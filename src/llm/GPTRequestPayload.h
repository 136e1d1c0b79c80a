#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "llm/ChatMessage.h"

namespace velko {

// The body of a chat-completions POST. Every key is always written and required on reading.
struct GPTRequestPayload {
    std::string model;
    std::vector<ChatMessage> messages;
    int64_t maxTokens = 0;
    double temperature = 0;
    bool stream = false;
    std::string user;

    // Keys in the order "model", "messages", "temperature", "stream", "user", "max_tokens".
    nlohmann::ordered_json toJson() const;
    // Throws WireDecodingError.
    static GPTRequestPayload fromJson(const nlohmann::json& json);
};

}  // namespace velko
