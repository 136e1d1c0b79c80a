/*
 * Converts chat messages to and from JSON. Content is written as a bare string or an array of
 * typed items and read back the same way, with each field checked through JsonFields. Any item
 * that fails to read is reported as one "Invalid content format" error.
 */
#include "llm/ChatMessage.h"

#include "platform/Json.h"

#include "llm/JsonFields.h"
#include "llm/WireDecodingError.h"

namespace velko {
namespace {

nlohmann::ordered_json itemJson(const ChatContentItem& item) {
    nlohmann::ordered_json json{{"type", item.type}};
    // Absent text or image is left out of the object rather than written as null.
    if (item.text) json["text"] = *item.text;
    if (item.imageUrl) json["image_url"] = nlohmann::ordered_json{{"url", item.imageUrl->url}};
    return json;
}

nlohmann::ordered_json contentJson(const ChatContent& content) {
    if (const auto* text = std::get_if<std::string>(&content)) return *text;
    auto items = nlohmann::ordered_json::array();
    for (const auto& item : std::get<std::vector<ChatContentItem>>(content)) {
        items.push_back(itemJson(item));
    }
    return items;
}

ChatContentItem readItem(const nlohmann::json& json) {
    // Run only for its check that the element is an object; the returned value is not used.
    JsonFields::object(json, "content item");
    ChatContentItem item{JsonFields::string(json, "type"), JsonFields::optionalString(json, "text"),
                         std::nullopt};
    // Null when the item has no "image_url" key; a present one must be an object with a string
    // "url".
    if (const auto* image = JsonFields::optional(json, "image_url")) {
        item.imageUrl =
            ImageUrl{JsonFields::string(JsonFields::object(*image, "image_url"), "url")};
    }
    return item;
}

// A string first, then an array of items; anything else is not content.
ChatContent readContent(const nlohmann::json& json) {
    if (json.is_string()) return json.get<std::string>();
    if (json.is_array()) {
        try {
            std::vector<ChatContentItem> items;
            for (const auto& element : json) items.push_back(readItem(element));
            return items;
        } catch (const WireDecodingError&) {
        }
    }
    throw WireDecodingError("Invalid content format");
}

}  // namespace

nlohmann::ordered_json ChatMessage::toJson() const {
    return {{"role", role}, {"content", contentJson(content)}};
}

ChatMessage ChatMessage::fromJson(const nlohmann::json& json) {
    JsonFields::object(json, "message");
    auto role = JsonFields::string(json, "role");
    // The role is read first, so a bad role is reported before bad content; "content" must be
    // present, and its JSON kind picks the variant.
    return ChatMessage{std::move(role), readContent(JsonFields::present(json, "content"))};
}

}  // namespace velko
