#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velko {

// An image of a multi-part message; the client sends a "data:image/png;base64,..." URL.
struct ImageUrl {
    std::string url;

    bool operator==(const ImageUrl&) const = default;
};

// One part of multi-part content: "text" with `text`, or "image_url" with `imageUrl`.
struct ChatContentItem {
    std::string type;
    std::optional<std::string> text;
    std::optional<ImageUrl> imageUrl;

    bool operator==(const ChatContentItem&) const = default;
};

// A message's content: plain text (a bare JSON string) or multi-part (an array of items).
using ChatContent = std::variant<std::string, std::vector<ChatContentItem>>;

// One message of the conversation sent or received.
struct ChatMessage {
    std::string role;
    ChatContent content;

    bool operator==(const ChatMessage&) const = default;

    // Keys in declaration order; absent optional item fields are left out.
    nlohmann::ordered_json toJson() const;
    // Throws WireDecodingError; content that is neither a string nor an array of items fails
    // with "Invalid content format".
    static ChatMessage fromJson(const nlohmann::json& json);
};

}  // namespace velko
