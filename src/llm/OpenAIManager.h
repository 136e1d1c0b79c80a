#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "accounts/KeychainManager.h"
#include "app/ErrorManager.h"
#include "llm/ChatRequestBuilder.h"
#include "llm/CircuitBreaker.h"
#include "llm/ConversationContext.h"
#include "llm/GPTResponse.h"
#include "llm/RequestPriority.h"
#include "llm/RequestThrottler.h"
#include "platform/Guarded.h"
#include "platform/MainLoop.h"
#include "platform/net/Http.h"

namespace velko {

// The one client through which the system talks to the OpenAI chat-completions API. It builds
// requests for a priority, sends each once, sorts the answer into success, rate limit, other
// status or unreadable body, keeps the rate-limit counters and the circuit breaker, and tells
// its throttler of every rate limit and success. It never retries: the throttler paces.
class OpenAIManager {
public:
    using CircuitState = velko::CircuitState;

    static constexpr std::string_view defaultBaseURL = "https://api.openai.com/v1";
    static constexpr Duration breakerCheckInterval = std::chrono::seconds(10);

    // OPENAI_BASE_URL when set, holding the base with its "/v1" as OpenAI's own clients read it
    // (a trailing "/" is dropped), else defaultBaseURL.
    static std::string baseURLFromEnvironment();

    OpenAIManager(MainLoop& loop, HttpClient& http, KeychainManager& keys, ErrorManager& errors,
                  std::string baseURL = baseURLFromEnvironment());
    OpenAIManager(const OpenAIManager&) = delete;
    OpenAIManager& operator=(const OpenAIManager&) = delete;

    static OpenAIManager& shared();

    const std::string& baseURL() const { return builder_.baseURL(); }
    // The system's only throttler; the questions take their permits from it.
    RequestThrottler& requestThrottler() { return requestThrottler_; }

    HttpRequest buildRequest(const ConversationContext& context,
                             const std::string& requestId) const {
        return builder_.buildRequest(context, requestId);
    }
    HttpRequest buildPriorityRequest(const ConversationContext& context,
                                     const std::string& requestId, RequestPriority priority) const {
        return builder_.buildPriorityRequest(context, requestId, priority);
    }

    // Sends `request` on the session of the priority and answers the parsed result. Blocks: call
    // it from a pool worker. Throws OpenAIError (rateLimited, apiError, decodingFailed) or, when
    // no answer came at all, TransportError.
    GPTResponse executeRequest(HttpRequest request, const std::string& requestId,
                               RequestPriority priority);

    // The body of the 10-second timer: half-opens an open breaker a minute after the last 429.
    void checkCircuitBreakerRecovery() { breaker_.checkRecovery(); }

    CircuitState circuitBreakerState() const { return breaker_.state(); }
    int64_t consecutiveRateLimits() const { return breaker_.consecutiveRateLimits(); }
    int64_t rateLimitFailureCount() const { return breaker_.rateLimitFailureCount(); }
    // Ids of the requests in flight.
    std::set<std::string> activeRequests() const { return activeRequests_.get(); }

private:
    class ActiveRequest;

    GPTResponse sortAnswer(const HttpResponse& response, const std::string& requestId);
    [[noreturn]] void handleRateLimit(const HttpResponse& response);

    Clock& clock_;
    HttpClient& http_;
    ChatRequestBuilder builder_;
    RequestThrottler requestThrottler_;
    CircuitBreaker breaker_;
    Guarded<std::set<std::string>> activeRequests_;
    TimerHandle recoveryTimer_;
};

}  // namespace velko
