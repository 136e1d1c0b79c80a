/*
 * Pins the JSON wire format of the chat API: the exact text written for a request, which keys a
 * request and an answer require, how message content reads as either a string or a list of typed
 * items, and the text of each error. decodingFailure() runs a read and returns the
 * WireDecodingError's message, so each failure is compared word for word.
 */
#include <gtest/gtest.h>
#include "platform/Json.h"

#include "llm/GPTAPIResponse.h"
#include "llm/GPTRequestPayload.h"
#include "llm/OpenAIError.h"
#include "llm/WireDecodingError.h"
#include "platform/Future.h"

namespace velko {
namespace {

using nlohmann::json;
using Items = std::vector<ChatContentItem>;

// Only WireDecodingError is caught, so any other exception still fails the test; "read" is
// returned on success and matches none of the expected messages.
std::string decodingFailure(const std::function<void()>& read) {
    try {
        read();
    } catch (const WireDecodingError& error) {
        return error.what();
    }
    return "read";
}

TEST(WireFormat, RequestBodyWritesEveryKeyInDeclarationOrder) {
    const GPTRequestPayload payload{
        "gpt-4o",
        {{"system", "Be brief."},
         {"user", Items{{"text", "What is on screen?", std::nullopt},
                        {"image_url", std::nullopt, ImageUrl{"data:image/png;base64,iVBORw0K"}}}}},
        4000,
        0.3,
        false,
        ""};

    // Comparing the dumped string pins the key order as well as the values; the text item writes
    // no image_url key, the image item writes no text key, and the empty user is still written.
    EXPECT_EQ(payload.toJson().dump(),
              R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},)"
              R"({"role":"user","content":[{"type":"text","text":"What is on screen?"},)"
              R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0K"}}]}],)"
              R"("temperature":0.3,"stream":false,"user":"","max_tokens":4000})");
}

TEST(WireFormat, RequestBodyReadsBackAndRequiresEveryKey) {
    // The fields are positional: model, messages, max tokens 200, temperature 0.3, stream false,
    // and user "REQ-1".
    const GPTRequestPayload payload{"gpt-4o-mini", {{"user", "Hi"}}, 200, 0.3, false, "REQ-1"};
    // The payload is dumped and parsed again, so the read works on the text exactly as it would be
    // sent.
    const auto written = json::parse(payload.toJson().dump());

    const auto read = GPTRequestPayload::fromJson(written);
    EXPECT_EQ(read.model, "gpt-4o-mini");
    EXPECT_EQ(read.messages, payload.messages);
    EXPECT_EQ(read.maxTokens, 200);
    EXPECT_EQ(read.user, "REQ-1");

    // Every key is required, including "user", which the writer may leave empty; removing any one
    // names that key in the failure.
    for (const char* key : {"model", "messages", "temperature", "stream", "user", "max_tokens"}) {
        auto without = written;
        without.erase(key);
        EXPECT_EQ(decodingFailure([&] { GPTRequestPayload::fromJson(without); }),
                  std::string("No value associated with key \"") + key + "\"");
    }
}

TEST(WireFormat, ContentReadsAsTextOrItemsAndNothingElse) {
    const auto message = [](const char* content) {
        return ChatMessage::fromJson(
            json::parse(R"({"role":"user","content":)" + std::string(content) + "}"));
    };
    // Content is either a string or a list of items; an unknown key such as "extra" is ignored,
    // and a null "text" reads as absent.
    EXPECT_EQ(message(R"("plain")").content, ChatContent("plain"));
    EXPECT_EQ(message(R"([{"type":"text","text":"a","extra":1},{"type":"image_url",)"
                      R"("text":null,"image_url":{"url":"data:x"}}])")
                  .content,
              ChatContent(Items{{"text", "a", std::nullopt},
                                {"image_url", std::nullopt, ImageUrl{"data:x"}}}));

    // Null, a number, a single object instead of a list, a list of non-objects and an item without
    // a type all give the same message.
    for (const char* invalid : {"null", "42", R"({"type":"text"})", "[1]", R"([{"text":"a"}])"}) {
        EXPECT_EQ(decodingFailure([&] { message(invalid); }), "Invalid content format") << invalid;
    }
    // Missing content is reported as a missing key, not as an invalid format.
    EXPECT_EQ(decodingFailure([] { ChatMessage::fromJson(json::parse(R"({"role":"user"})")); }),
              "No value associated with key \"content\"");
}

TEST(WireFormat, ItemsWriteOnlyTheFieldsTheyHave) {
    const ChatMessage message{"user", Items{{"text", "a", std::nullopt},
                                            {"image_url", std::nullopt, ImageUrl{"data:x"}}}};
    EXPECT_EQ(message.toJson().dump(), R"({"role":"user","content":[{"type":"text","text":"a"},)"
                                       R"({"type":"image_url","image_url":{"url":"data:x"}}]})");
}

// The three choices give finish_reason as "stop", as null and not at all; keys such as object,
// system_fingerprint, refusal, logprobs and prompt_tokens_details are not part of the read type.
json answer() {
    return json::parse(R"({
        "id": "chatcmpl-1", "object": "chat.completion", "created": 1767603600,
        "model": "gpt-4o-2024-08-06", "system_fingerprint": "fp_1",
        "choices": [
            {"index": 0, "message": {"role": "assistant", "content": "Hi", "refusal": null},
             "logprobs": null, "finish_reason": "stop"},
            {"index": 1, "message": {"role": "assistant", "content": "Ho"}, "finish_reason": null},
            {"index": 2, "message": {"role": "assistant", "content": "Ha"}}
        ],
        "usage": {"prompt_tokens": 9, "completion_tokens": 3, "total_tokens": 12,
                  "prompt_tokens_details": {"cached_tokens": 0}}
    })");
}

TEST(WireFormat, AnswerReadsIgnoringUnknownKeys) {
    const auto read = GPTAPIResponse::fromJson(answer());
    EXPECT_EQ(read.id, "chatcmpl-1");
    EXPECT_EQ(read.model, "gpt-4o-2024-08-06");
    EXPECT_EQ(read.created, 1767603600);
    ASSERT_EQ(read.choices.size(), 3u);
    EXPECT_EQ(read.choices[0].finishReason, "stop");
    // A null finish_reason and a missing one both read as nullopt.
    EXPECT_EQ(read.choices[1].finishReason, std::nullopt);
    EXPECT_EQ(read.choices[2].finishReason, std::nullopt);
    EXPECT_EQ(read.choices[1].message.content, ChatContent("Ho"));
    EXPECT_EQ(read.usage, (TokenUsage{9, 3, 12}));
}

TEST(WireFormat, AnswerMissingARequiredPartDoesNotRead) {
    struct Case {
        std::function<void(json&)> damage;
        std::string failure;
    };
    // Each case damages one part: a missing object, a missing nested key (the message names the
    // inner key), a wrong type, a null required value, bad content, and a top level that is not an
    // object.
    const std::vector<Case> cases{
        {[](json& j) { j.erase("usage"); }, "No value associated with key \"usage\""},
        {[](json& j) { j["usage"].erase("total_tokens"); },
         "No value associated with key \"total_tokens\""},
        {[](json& j) { j["created"] = "yesterday"; }, "Expected Int64 value for key \"created\""},
        {[](json& j) { j["model"] = nullptr; }, "Null value for required key \"model\""},
        {[](json& j) { j["choices"][0]["message"]["content"] = 7; }, "Invalid content format"},
        {[](json& j) { j = json::array(); }, "Expected an object for response"},
    };
    for (const auto& c : cases) {
        auto damaged = answer();
        c.damage(damaged);
        EXPECT_EQ(decodingFailure([&] { GPTAPIResponse::fromJson(damaged); }), c.failure);
    }
    // decode() reads from text, so a truncated document fails before any key is looked at.
    EXPECT_EQ(decodingFailure([] { GPTAPIResponse::decode(R"({"id": "chatcmpl-1",)"); }),
              "The given data was not valid JSON.");
}

TEST(WireFormat, ErrorsDescribeThemselves) {
    const std::vector<std::pair<OpenAIError, std::string>> cases{
        {OpenAIError::apiError(429, "Slow down"), "OpenAI API error (429): Slow down"},
        {OpenAIError::requestFailed(TimeoutError()), "Request failed: the operation timed out"},
        {OpenAIError::decodingFailed(WireDecodingError("Invalid content format")),
         "Failed to decode response: Invalid content format"},
        {OpenAIError::missingAPIKey(), "OpenAI API key not configured"},
        {OpenAIError::unauthorized(), "User not authenticated"},
        {OpenAIError::invalidURL(), "Invalid OpenAI API URL"},
        {OpenAIError::invalidResponse(), "Invalid response from OpenAI API"},
        {OpenAIError::rateLimited(), "OpenAI API rate limit exceeded"},
    };
    // Each error's what() is its full description; apiError keeps the status code and the detail
    // separately as well.
    for (const auto& [error, description] : cases) EXPECT_EQ(error.what(), description);
    EXPECT_EQ(OpenAIError::apiError(429, "Slow down").code(), 429);
    EXPECT_EQ(OpenAIError::apiError(429, "Slow down").detail(), "Slow down");
}

}  // namespace
}  // namespace velko
