/*
 * Builds canned HTTP replies shaped like the chat-completions endpoint's answers. completion wraps
 * the given content and model in a single choice that finished with "stop". noChoices answers with
 * an empty choices array. rateLimited answers with status 429 and an error body. Each one
 * serialises its JSON into CannedResponse::json.
 */
#include "support/ChatCompletionsReplies.h"

#include "platform/Json.h"

namespace velko::test {

CannedResponse ChatCompletionsReplies::completion(const std::string& content,
                                                  const std::string& model) {
    const nlohmann::json body{
        {"id", "chatcmpl-9xYzAbC"},
        {"object", "chat.completion"},
        {"created", 1767603600},
        {"model", model},
        {"system_fingerprint", "fp_0ba0d124f1"},
        {"choices",
         {{{"index", 0},
           {"message", {{"role", "assistant"}, {"content", content}, {"refusal", nullptr}}},
           {"logprobs", nullptr},
           {"finish_reason", "stop"}}}},
        {"usage", {{"prompt_tokens", 812}, {"completion_tokens", 64}, {"total_tokens", 876}}},
    };
    // dump() writes compact JSON and escapes the content, so quotes or newlines in `content` stay
    // valid JSON.
    return CannedResponse::json(body.dump());
}

CannedResponse ChatCompletionsReplies::noChoices() {
    const nlohmann::json body{
        {"id", "chatcmpl-empty"},
        {"object", "chat.completion"},
        {"created", 1767603600},
        {"model", "gpt-4o"},
        {"choices", nlohmann::json::array()},
        {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 0}, {"total_tokens", 10}}},
    };
    return CannedResponse::json(body.dump());
}

// The header value is passed on as text, so a test can send any form of it; when it is absent, no
// Retry-After header is added.
CannedResponse ChatCompletionsReplies::rateLimited(std::optional<std::string> retryAfter) {
    auto response = CannedResponse::json(
        R"({"error":{"message":"Rate limit reached for gpt-4o-mini","type":"requests",)"
        R"("param":null,"code":"rate_limit_exceeded"}})",
        429);
    if (retryAfter) response.headers.emplace_back("Retry-After", *retryAfter);
    return response;
}

}  // namespace velko::test
