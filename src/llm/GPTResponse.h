#pragma once

#include <optional>
#include <string>
#include <vector>

#include "llm/ChatMessage.h"
#include "llm/CoachingInsight.h"
#include "llm/GPTAPIResponse.h"
#include "llm/TokenUsage.h"
#include "platform/Clock.h"

namespace velko {

// The result of every language-model call.
struct GPTResponse {
    std::string id;  // the request id the caller made, not the API answer's id
    std::string content;
    std::vector<CoachingInsight> insights;
    TokenUsage usage;
    std::string model;  // as the API's answer names it
    WallTime timestamp;
};

// The answer text of a content: plain text as it is, multi-part content as its items' texts
// joined by single spaces; no content gives none.
std::optional<std::string> extractResponseText(const std::optional<ChatContent>& content);

// The first choice's text ("No response generated" without one) with its insights.
GPTResponse parseGPTResponse(const GPTAPIResponse& answer, const std::string& requestId,
                             WallTime now);

}  // namespace velko
