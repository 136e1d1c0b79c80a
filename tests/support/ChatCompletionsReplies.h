#pragma once

#include <optional>
#include <string>

#include "support/FakeHttpServer.h"

namespace velko::test {

// Answers of the chat-completions endpoint as the real service writes them. Compiled once here:
// the JSON they build would otherwise be instantiated again in every batch that answers a call.
struct ChatCompletionsReplies {
    static CannedResponse completion(const std::string& content,
                                     const std::string& model = "gpt-4o-mini-2024-07-18");
    static CannedResponse noChoices();
    static CannedResponse rateLimited(std::optional<std::string> retryAfter = std::nullopt);
};

}  // namespace velko::test
