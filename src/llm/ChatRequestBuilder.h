#pragma once

#include <string>
#include <vector>

#include "accounts/KeychainManager.h"
#include "llm/ChatMessage.h"
#include "llm/ConversationContext.h"
#include "llm/RequestPriority.h"
#include "platform/Clock.h"
#include "platform/net/Http.h"

namespace velko {

// A built request with the model it asks for, so a caller accounts the call under that model
// without running the model rule (and its log line) a second time.
struct PreparedRequest {
    HttpRequest request;
    std::string model;
};

// Builds chat-completions POSTs to `<baseURL>/chat/completions`, with the API key read afresh
// from the key store for each request. The request's own time-out travels as its idle time-out;
// the client adds the whole-exchange limit of the session it sends it on.
class ChatRequestBuilder {
public:
    static constexpr std::string_view fullModel = "gpt-4o";
    static constexpr std::string_view miniModel = "gpt-4o-mini";

    ChatRequestBuilder(std::string baseURL, KeychainManager& keys);

    const std::string& baseURL() const { return baseURL_; }

    // "gpt-4o", 4000 tokens, a 60 s time-out. Throws OpenAIError::invalidURL.
    HttpRequest buildRequest(const ConversationContext& context,
                             const std::string& requestId) const {
        return prepareRequest(context, requestId).request;
    }
    // The model of selectModel, 200 tokens for "gpt-4o-mini" and 4000 otherwise, and the
    // priority's time-out. Throws OpenAIError::invalidURL.
    HttpRequest buildPriorityRequest(const ConversationContext& context,
                                     const std::string& requestId, RequestPriority priority) const {
        return preparePriorityRequest(context, requestId, priority).request;
    }
    PreparedRequest prepareRequest(const ConversationContext& context,
                                   const std::string& requestId) const;
    PreparedRequest preparePriorityRequest(const ConversationContext& context,
                                           const std::string& requestId,
                                           RequestPriority priority) const;

    // "gpt-4o" for any message with an image and for urgent calls, else "gpt-4o-mini".
    static std::string selectModel(const std::vector<ChatMessage>& messages,
                                   RequestPriority priority);
    // 15, 20, 30 and 45 s for low, normal, high and urgent.
    static Duration timeoutFor(RequestPriority priority);

private:
    PreparedRequest build(const ConversationContext& context, const std::string& requestId,
                          std::string model, Duration timeout) const;

    std::string baseURL_;
    KeychainManager& keys_;
};

}  // namespace velko
