#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/KeychainManager.h"
#include "core/ErrorManager.h"
#include "llm/APICallType.h"
#include "llm/AudioData.h"
#include "llm/ChatRequestBuilder.h"
#include "llm/CircuitBreaker.h"
#include "llm/ConversationContext.h"
#include "llm/GPTResponse.h"
#include "llm/LatestCallOutcome.h"
#include "llm/OpenAIError.h"
#include "llm/QuestionServices.h"
#include "llm/RequestPriority.h"
#include "llm/RequestThrottler.h"
#include "llm/UserTier.h"
#include "model/ConversationSegment.h"
#include "model/ScreenData.h"
#include "platform/Generation.h"
#include "platform/Guarded.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/Subject.h"
#include "platform/net/Http.h"

namespace velko {

// The one client through which the system talks to the OpenAI chat-completions API. It builds
// requests for a priority, sends each once, sorts the answer into success, rate limit, other
// status or unreadable body, keeps the rate-limit counters and the circuit breaker, and tells
// its throttler of every rate limit and success. It never retries: the throttler paces.
//
// The rest of the system asks it three questions (web search, context and screen, custom
// prompt); each checks the key, takes a permit, builds and sends one request, and accounts the
// answered call with the call trackers.
class OpenAIManager {
public:
    using CircuitState = velko::CircuitState;

    static constexpr std::string_view defaultBaseURL = "https://api.openai.com/v1";
    static constexpr Duration breakerCheckInterval = std::chrono::seconds(10);

    // OPENAI_BASE_URL when set, holding the base with its "/v1" as OpenAI's own clients read it
    // (a trailing "/" is dropped), else defaultBaseURL.
    static std::string baseURLFromEnvironment();

    // A client built without `services` executes requests but cannot ask the questions.
    OpenAIManager(MainLoop& loop, HttpClient& http, KeychainManager& keys, ErrorManager& errors,
                  std::string baseURL = baseURLFromEnvironment(),
                  std::optional<QuestionServices> services = std::nullopt);
    OpenAIManager(const OpenAIManager&) = delete;
    OpenAIManager& operator=(const OpenAIManager&) = delete;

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
    // no answer came at all, TransportError. Cancelling `token` abandons the exchange.
    GPTResponse executeRequest(HttpRequest request, const std::string& requestId,
                               RequestPriority priority, const CancellationToken& token = {});

    // The questions. Each blocks (call it from a pool worker) and answers the model's reply, or
    // throws OpenAIError; every failure after the key check is also sent on errorPublisher, but
    // a cancellation's and that of a question asked before the last endAccount. An answered
    // question is accounted for the user signed in when it was asked, and only while that
    // sign-in lasts: one answered after its user left is accounted for no one.
    // `sourceFile` names the asking code in the call log.

    // An open question under the web-search prompt, always on "gpt-4o" and the standard session.
    GPTResponse analyzeQuestionWithWebSearch(
        const std::string& question, RequestPriority priority,
        const char* sourceFile = std::source_location::current().file_name());
    // A question with the five most relevant recent segments and, when given, the screen.
    GPTResponse analyzeQuestionWithContextAndScreen(
        const std::string& question, const std::optional<ScreenData>& screen,
        RequestPriority priority,
        const char* sourceFile = std::source_location::current().file_name());
    // The caller's prompt as system message, with the screen and a note on recent audio. The
    // call is billed to `userId`, else to the user signed in when it was asked. Cancelling
    // `token` abandons the request in flight (it then fails as a transport failure).
    GPTResponse analyzeConversationWithCustomPrompt(
        const std::optional<AudioData>& audio, const std::optional<ScreenData>& screen,
        const std::string& customPrompt, RequestPriority priority,
        const std::optional<std::string>& userId, UserTier userTier, APICallType callType,
        const char* sourceFile = std::source_location::current().file_name(),
        const CancellationToken& token = {});

    ConversationContext buildContextAwareContext(const std::string& question,
                                                 const std::vector<ConversationSegment>& segments,
                                                 const std::optional<ScreenData>& screen) const;
    ConversationContext buildCustomPromptContext(const std::optional<AudioData>& audio,
                                                 const std::optional<ScreenData>& screen,
                                                 const std::string& customPrompt) const;
    // The image's PNG in standard Base64, or nothing (logged) when it does not encode. A larger
    // screen is scaled down to modelImageSide on its longer side: the model reads no more.
    static std::optional<std::string> imageToBase64PNG(const ScreenImage& image);
    static constexpr int modelImageSide = 2048;
    // At most five segments relevant to the question, from the conversation memory. Blocks.
    std::vector<ConversationSegment> retrieveContextSegments(const std::string& question);
    // "just now", "1 minute ago", "2 hours ago", "3 days ago".
    std::string formatRelativeTime(WallTime date) const;
    // A word repeated in a row (in any letter case) is kept at most twice.
    static std::string collapseRepeatedWords(std::string_view text);
    // US dollars; "gpt-4o-mini" has its own prices, any other name those of "gpt-4o".
    static double estimateCost(std::string_view model, int64_t promptTokens,
                               int64_t completionTokens);

    // The failures of the questions, on the main loop.
    const Subject<OpenAIError>& errorPublisher() const { return errorPublisher_; }
    // Whether the latest question that reached the model was answered: false from a failure
    // until the next answer. True before the first question. A question that ends after a newer
    // one has ended, or that was cancelled, changes nothing.
    const Published<bool>& lastCallAnswered() const { return lastCallAnswered_.answered(); }
    // The user left: lastCallAnswered is true again, as at a launch, and the questions asked for
    // them that end later change nothing, publish no failure and are accounted for no one. Main
    // loop.
    void endAccount() {
        account_.advance();
        lastCallAnswered_.endAccount();
    }

    // The body of the 10-second timer: half-opens an open breaker a minute after the last 429.
    void checkCircuitBreakerRecovery() { breaker_.checkRecovery(); }

    CircuitState circuitBreakerState() const { return breaker_.state(); }
    int64_t consecutiveRateLimits() const { return breaker_.consecutiveRateLimits(); }
    int64_t rateLimitFailureCount() const { return breaker_.rateLimitFailureCount(); }
    // Ids of the requests in flight.
    std::set<std::string> activeRequests() const { return activeRequests_.get(); }

private:
    class ActiveRequest;

    // A successful exchange, as the accounting needs it.
    struct Answer {
        GPTResponse response;
        std::string model;       // the model the request asked for
        int64_t responseTimeMs;  // from sending the request to its parsed answer
    };
    // Who a question is asked for: the user signed in as it begins, in which sign-in.
    struct Asker {
        std::optional<std::string> userId;
        Generation::Number account;
    };
    using Steps = std::function<GPTResponse(const Asker&)>;
    using FailureNote = std::function<void(const std::exception&)>;

    QuestionServices& services();
    // Throws missingAPIKey without a stored key, keyStoreUnavailable when the key store cannot
    // say whether one is stored.
    void requireAPIKey();
    // Times `steps`, asked for the user signed in now; a failure is noted, reported on
    // errorPublisher (as an OpenAIError) and thrown.
    GPTResponse timed(const std::string& requestId, const Steps& steps,
                      const FailureNote& note = {});
    Answer exchange(PreparedRequest prepared, const std::string& requestId,
                    RequestPriority priority, const CancellationToken& token = {});
    void recordCall(const char* method, const char* sourceFile, const Answer& answer,
                    const std::string& userId);
    // Whether the asker's sign-in is still the current one; logs the call dropped when not.
    bool askerStillSignedIn(const Asker& asker);
    void recordForAsker(const char* method, const char* sourceFile, const Answer& answer,
                        const Asker& asker);
    void recordCustomPromptCall(const Answer& answer, const Asker& asker,
                                const std::optional<std::string>& userId, UserTier userTier,
                                APICallType callType, const char* sourceFile);

    GPTResponse sortAnswer(const HttpResponse& response, const HttpHeaders& sent,
                           const std::string& requestId);
    [[noreturn]] void handleRateLimit(const HttpResponse& response);

    Clock& clock_;
    HttpClient& http_;
    KeychainManager& keys_;
    ChatRequestBuilder builder_;
    RequestThrottler requestThrottler_;
    CircuitBreaker breaker_;
    Guarded<std::set<std::string>> activeRequests_;
    Subject<OpenAIError> errorPublisher_;
    LatestCallOutcome lastCallAnswered_;
    // Moves on at each endAccount: the calls asked before it are accounted for no one.
    Generation account_;
    std::optional<QuestionServices> services_;
    TimerHandle recoveryTimer_;
};

}  // namespace velko
