/*
 * Builds canned HTTP responses shaped like chat-completions replies for tests of clients that call
 * such a service. The three builders are a normal completion carrying the given content, a reply
 * with an empty choices array, and a 429 rate-limit error. Bodies are built with nlohmann::json,
 * or written as raw JSON for the error, and wrapped by CannedResponse::json.
 */
#pragma once

#include <optional>
#include <string>
#include "platform/Json.h"

#include "support/FakeHttpServer.h"

namespace velko::test {

// Answers of the chat-completions endpoint as the real service writes them.
struct ChatCompletionsReplies {
    // Only the content and model vary; usage is always 812 prompt plus 64 completion tokens, 876
    // in all.
    static CannedResponse completion(const std::string& content,
                                     const std::string& model = "gpt-4o-mini-2024-07-18") {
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
        return CannedResponse::json(body.dump());
    }

    static CannedResponse noChoices() {
        // An empty choices array with zero completion tokens, for the path where the reply carries
        // no answer.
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

    static CannedResponse rateLimited(std::optional<std::string> retryAfter = std::nullopt) {
        auto response = CannedResponse::json(
            R"({"error":{"message":"Rate limit reached for gpt-4o-mini","type":"requests",)"
            R"("param":null,"code":"rate_limit_exceeded"}})",
            429);
        // The Retry-After header is added only when a value is given, and the string is passed on
        // unchanged.
        if (retryAfter) response.headers.emplace_back("Retry-After", *retryAfter);
        return response;
    }
};

}  // namespace velko::test
