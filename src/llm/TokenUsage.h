#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace velko {

// The token counts of one language-model call.
struct TokenUsage {
    int64_t promptTokens = 0;
    int64_t completionTokens = 0;
    int64_t totalTokens = 0;

    bool operator==(const TokenUsage&) const = default;

    // All three keys are required. Throws WireDecodingError.
    static TokenUsage fromJson(const nlohmann::json& json);
};

}  // namespace velko
