/*
 * Reads a chat-completions answer body into GPTAPIResponse, requiring each top-level key, reading
 * the choices in order with their index, message and optional finish reason, and passing the usage
 * block to TokenUsage::fromJson.
 */
#include "llm/GPTAPIResponse.h"

#include "platform/Json.h"

#include "llm/JsonFields.h"

namespace velko {
namespace {

GPTAPIResponse::Choice readChoice(const nlohmann::json& json) {
    JsonFields::object(json, "choice");
    return GPTAPIResponse::Choice{JsonFields::integer(json, "index"),
                                  ChatMessage::fromJson(JsonFields::required(json, "message")),
                                  JsonFields::optionalString(json, "finish_reason")};
}

}  // namespace

GPTAPIResponse GPTAPIResponse::fromJson(const nlohmann::json& json) {
    JsonFields::object(json, "response");
    GPTAPIResponse response;
    response.id = JsonFields::string(json, "id");
    response.object = JsonFields::string(json, "object");
    response.created = JsonFields::integer(json, "created");
    response.model = JsonFields::string(json, "model");
    // An empty choices array is accepted and gives no choices.
    for (const auto& choice : JsonFields::array(json, "choices")) {
        response.choices.push_back(readChoice(choice));
    }
    response.usage = TokenUsage::fromJson(JsonFields::required(json, "usage"));
    return response;
}

GPTAPIResponse GPTAPIResponse::decode(std::string_view body) {
    // Text that does not parse throws before any field is read.
    return fromJson(JsonFields::parse(body));
}

}  // namespace velko
