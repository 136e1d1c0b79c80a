#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/ChatMessage.h"
#include "llm/TokenUsage.h"

namespace velko {

// The body of a successful chat-completions answer. Every key is required; unknown keys are
// ignored.
struct GPTAPIResponse {
    struct Choice {
        int64_t index = 0;
        ChatMessage message;
        std::optional<std::string> finishReason;  // missing or null reads as absent
    };

    std::string id;
    std::string object;
    int64_t created = 0;
    std::string model;
    std::vector<Choice> choices;
    TokenUsage usage;

    // Throws WireDecodingError.
    static GPTAPIResponse fromJson(const nlohmann::json& json);
    // Parses and reads a whole body; text that is not JSON throws WireDecodingError too.
    static GPTAPIResponse decode(std::string_view body);
};

}  // namespace velko
