/*
 * Turns a conversation context into a ready chat-completions POST: it checks the endpoint URL,
 * picks the model, token cap and time-out, reads the API key and serializes the payload. The plain
 * path always asks for the full model with 60 s; the priority path picks the model from the
 * messages and the priority, and the time-out from the priority alone. Both hand back the chosen
 * model with the request.
 */
#include "llm/ChatRequestBuilder.h"

#include <algorithm>
#include "platform/Json.h"

#include "llm/GPTRequestPayload.h"
#include "llm/OpenAIError.h"
#include "platform/Log.h"

namespace velko {
namespace {

// The mini model may answer with at most 200 tokens and any other model 4000; every request runs
// at temperature 0.3.
constexpr int64_t kFullTokens = 4000;
constexpr int64_t kMiniTokens = 200;
constexpr double kTemperature = 0.3;
constexpr Duration kPlainTimeout = std::chrono::seconds(60);

// An absolute http(s) address with a host and nothing a URL may not carry unescaped.
bool isValidURL(std::string_view url) {
    // Checks shape only: a scheme of exactly http or https, then at least one character after
    // "://" that is not '/'; the host itself is not parsed.
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    const auto scheme = url.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https") return false;
    const auto rest = url.substr(schemeEnd + 3);
    if (rest.empty() || rest.front() == '/') return false;
    constexpr std::string_view forbidden = "<>\"{}|\\^`";
    // Runs over the whole URL, scheme included, and rejects spaces, control characters, bytes
    // outside ASCII and the listed characters.
    return std::all_of(url.begin(), url.end(), [&](char c) {
        return c > ' ' && c < 0x7f && forbidden.find(c) == std::string_view::npos;
    });
}

bool hasImage(const ChatMessage& message) {
    // Plain-text content never holds an image; only multi-part items typed "image_url" count.
    const auto* items = std::get_if<std::vector<ChatContentItem>>(&message.content);
    return items && std::any_of(items->begin(), items->end(),
                                [](const auto& item) { return item.type == "image_url"; });
}

}  // namespace

ChatRequestBuilder::ChatRequestBuilder(std::string baseURL, KeychainManager& keys)
    : baseURL_(std::move(baseURL)), keys_(keys) {}

PreparedRequest ChatRequestBuilder::prepareRequest(const ConversationContext& context,
                                                   const std::string& requestId) const {
    return build(context, requestId, std::string(fullModel), kPlainTimeout);
}

PreparedRequest ChatRequestBuilder::preparePriorityRequest(const ConversationContext& context,
                                                           const std::string& requestId,
                                                           RequestPriority priority) const {
    return build(context, requestId, selectModel(context.messages, priority), timeoutFor(priority));
}

std::string ChatRequestBuilder::selectModel(const std::vector<ChatMessage>& messages,
                                            RequestPriority priority) {
    // An image in any message of the history forces the full model whatever the priority.
    if (std::any_of(messages.begin(), messages.end(), hasImage)) {
        Log::print("🖼️ [OpenAI] Using gpt-4o for vision request");
        return std::string(fullModel);
    }
    return std::string(priority == RequestPriority::urgent ? fullModel : miniModel);
}

Duration ChatRequestBuilder::timeoutFor(RequestPriority priority) {
    switch (priority) {
        case RequestPriority::low: return std::chrono::seconds(15);
        case RequestPriority::normal: return std::chrono::seconds(20);
        case RequestPriority::high: return std::chrono::seconds(30);
        case RequestPriority::urgent: return std::chrono::seconds(45);
    }
    // Reached only for a value outside the enumerators, which then gets the normal time-out.
    return std::chrono::seconds(20);
}

PreparedRequest ChatRequestBuilder::build(const ConversationContext& context,
                                          const std::string& requestId, std::string model,
                                          Duration timeout) const {
    HttpRequest request;
    request.url = baseURL_ + "/chat/completions";
    // Checked before the key is read, so a bad base URL fails without touching the key store.
    if (!isValidURL(request.url)) throw OpenAIError::invalidURL();
    request.method = "POST";
    // Kept in milliseconds, so an urgent request idles out after 45000 ms.
    request.idleTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    // A key that cannot be read leaves "Bearer " alone; the API's refusal then says why.
    request.headers = {
        {"Authorization", "Bearer " + keys_.loadOpenAIKeyFromKeychain().value_or("")},
        {"Content-Type", "application/json"},
        {"User-Agent", "Velko/1.0"}};
    const GPTRequestPayload payload{
        model, context.messages, model == miniModel ? kMiniTokens : kFullTokens, kTemperature,
        false, requestId};
    // Text from outside (OCR, transcripts) may carry ill-formed UTF-8: send U+FFFD in its place
    // rather than fail the request.
    request.body = payload.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The model is moved only after the payload has copied it.
    return {std::move(request), std::move(model)};
}

}  // namespace velko
