/*
 * Turns a decoded answer into the app's response: the first choice's content becomes the text, the
 * text is split into coaching insights, and the usage and model are carried over with the request
 * id and time.
 */
#include "llm/GPTResponse.h"

#include "platform/text/Text.h"

namespace velko {

std::optional<std::string> extractResponseText(const std::optional<ChatContent>& content) {
    if (!content) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&*content)) return *text;
    std::vector<std::string> texts;
    for (const auto& item : std::get<std::vector<ChatContentItem>>(*content)) {
        if (item.text) texts.push_back(*item.text);
    }
    // Multi-part content joins its text items with one space; image items add nothing, and content
    // with no text item gives an empty string rather than nothing.
    return Text::joined(texts, " ");
}

GPTResponse parseGPTResponse(const GPTAPIResponse& answer, const std::string& requestId,
                             WallTime now) {
    std::optional<ChatContent> content;
    // Only the first choice is read; with none the text is "No response generated", which itself
    // becomes one fallback suggestion.
    if (!answer.choices.empty()) content = answer.choices.front().message.content;
    std::string text = extractResponseText(content).value_or("No response generated");
    auto insights = parseInsights(text);
    return GPTResponse{requestId,    std::move(text), std::move(insights),
                       answer.usage, answer.model,    now};
}

}  // namespace velko
