/*
 * Writes and reads the chat-completions request body; toJson fixes the key order through an
 * ordered JSON object, and fromJson requires every one of the six keys and reads each message
 * through ChatMessage::fromJson.
 */
#include "llm/GPTRequestPayload.h"

#include "platform/Json.h"

#include "llm/JsonFields.h"

namespace velko {

nlohmann::ordered_json GPTRequestPayload::toJson() const {
    auto messageArray = nlohmann::ordered_json::array();
    for (const auto& message : messages) messageArray.push_back(message.toJson());
    // "max_tokens" is written last even though the struct declares it third.
    return {{"model", model},
            {"messages", messageArray},
            {"temperature", temperature},
            {"stream", stream},
            {"user", user},
            {"max_tokens", maxTokens}};
}

GPTRequestPayload GPTRequestPayload::fromJson(const nlohmann::json& json) {
    JsonFields::object(json, "request");
    GPTRequestPayload payload;
    payload.model = JsonFields::string(json, "model");
    for (const auto& message : JsonFields::array(json, "messages")) {
        payload.messages.push_back(ChatMessage::fromJson(message));
    }
    // Fields are read in the written order, so the first missing or mistyped key is the one
    // reported.
    payload.temperature = JsonFields::number(json, "temperature");
    payload.stream = JsonFields::boolean(json, "stream");
    payload.user = JsonFields::string(json, "user");
    payload.maxTokens = JsonFields::integer(json, "max_tokens");
    return payload;
}

}  // namespace velko
