/*
 * Sends one prepared chat request over HTTP and turns the reply into a GPTResponse or a typed
 * error. executeRequest marks the request id as active for its whole run through an ActiveRequest
 * guard, sets the whole-exchange limit by priority and a size cap, sends once, and passes any
 * response to sortAnswer. sortAnswer checks for status 429 first, so a rate limit reaches the
 * circuit breaker and the throttler before any other status becomes an apiError. Only a 200 whose
 * body decodes records a success with both; other statuses and unreadable bodies record nothing
 * with either.
 */
#include "llm/OpenAIManager.h"

#include <cstdlib>

#include "llm/OpenAIError.h"
#include "llm/TransportError.h"
#include "llm/WireDecodingError.h"
#include "platform/Log.h"
#include "platform/net/HttpErrorText.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

// The two sessions differ in their whole-exchange limit; a request's own time-out is its idle
// limit.
constexpr Duration kStandardResourceTimeout = std::chrono::seconds(20);
constexpr Duration kHighPriorityResourceTimeout = std::chrono::seconds(60);
constexpr double kStandardRequestTimeout = 10;
// A real answer is a few kilobytes; anything near this is no answer worth reading.
constexpr size_t kMaxAnswerBytes = 1024 * 1024;

void debug(const std::string& text) {
    Log::print("🚨 [OpenAI DEBUG] " + text);
}

}  // namespace

// Keeps the request's id in the active set from the start of its execution to its clean-up,
// whichever way it ends.
class OpenAIManager::ActiveRequest {
public:
    // The id is inserted when the guard is built and erased in its destructor, so a throw from
    // send, the TransportError or sortAnswer still removes it. Two requests with the same id share
    // one set entry, and the first to finish erases it.
    ActiveRequest(OpenAIManager& owner, std::string id) : owner_(owner), id_(std::move(id)) {
        owner_.activeRequests_.write([&](auto& ids) { ids.insert(id_); });
    }
    ~ActiveRequest() {
        owner_.activeRequests_.write([&](auto& ids) { ids.erase(id_); });
        debug("executeRequest CLEANUP - Request ID: " + id_);
    }
    // Copying is deleted so that each insert is matched by exactly one erase.
    ActiveRequest(const ActiveRequest&) = delete;
    ActiveRequest& operator=(const ActiveRequest&) = delete;

private:
    OpenAIManager& owner_;
    std::string id_;
};

std::string OpenAIManager::baseURLFromEnvironment() {
    const char* value = std::getenv("OPENAI_BASE_URL");
    std::string base = value && *value ? value : std::string(defaultBaseURL);
    while (base.ends_with('/')) base.pop_back();
    return base;
}

OpenAIManager::OpenAIManager(MainLoop& loop, HttpClient& http, KeychainManager& keys,
                             ErrorManager& errors, std::string baseURL,
                             std::optional<QuestionServices> services)
    : clock_(loop.clock()),
      http_(http),
      keys_(keys),
      builder_(std::move(baseURL), keys),
      requestThrottler_(loop, errors),
      breaker_(loop.clock()),
      errorPublisher_(loop),
      lastCallAnswered_(loop),
      services_(std::move(services)) {
    debug("URLSession timeouts - Standard: " + NumberText::shortest(kStandardRequestTimeout) +
          "s, High Priority: 45s");
    recoveryTimer_ =
        loop.scheduleRepeating(breakerCheckInterval, [this] { checkCircuitBreakerRecovery(); });
}

GPTResponse OpenAIManager::executeRequest(HttpRequest request, const std::string& requestId,
                                          RequestPriority priority,
                                          const CancellationToken& token) {
    debug("executeRequest START - Request ID: " + requestId +
          ", Priority: " + std::string(toString(priority)));
    // The guard is built before anything that can throw, so the id is listed for the whole
    // exchange.
    const ActiveRequest active(*this, requestId);
    debug("Making HTTP request to OpenAI API...");
    debug("URL: " + (request.url.empty() ? std::string("nil") : request.url));
    // The idle timeout is converted to seconds only for this log line.
    const double timeout = std::chrono::duration<double>(request.idleTimeout).count();
    debug("Request timeout: " + NumberText::shortest(timeout) + "s");
    const bool highPriority = isHighOrUrgent(priority);
    debug(std::string("Using ") + (highPriority ? "HIGH PRIORITY" : "STANDARD") + " URLSession");
    // This overwrites whatever whole-exchange limit the request carried: 60 s for high or urgent
    // priority, 20 s otherwise. The idle timeout is left as it was built.
    request.totalTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        highPriority ? kHighPriorityResourceTimeout : kStandardResourceTimeout);
    request.maxResponseBytes = kMaxAnswerBytes;

    const TimePoint start = clock_.now();
    const HttpResult result = http_.send(request, token);
    // No status came back at all. This throws TransportError, not OpenAIError, and touches neither
    // the breaker nor the throttler.
    if (const auto* failure = std::get_if<HttpFailure>(&result)) throw TransportError(*failure);
    const auto& response = std::get<HttpResponse>(result);
    debug("HTTP request completed in " + NumberText::fixed(toSeconds(clock_.now() - start), 2) +
          " seconds");
    debug("Response data size: " + std::to_string(response.body.size()) + " bytes");
    debug("HTTP status code: " + std::to_string(response.status));
    return sortAnswer(response, request.headers, requestId);
}

GPTResponse OpenAIManager::sortAnswer(const HttpResponse& response, const HttpHeaders& sent,
                                      const std::string& requestId) {
    // The 429 check comes before the 200 test because handleRateLimit always throws. Without it, a
    // 429 would become a plain apiError and never reach the breaker.
    if (response.status == 429) handleRateLimit(response);
    if (response.status != 200)
        throw OpenAIError::apiError(response.status, httpErrorText(response.body, sent));
    GPTAPIResponse answer;
    try {
        // A decoding failure is rethrown as decodingFailed before the successes below are
        // recorded. A 200 with an unreadable body therefore counts as neither a success nor a rate
        // limit.
        answer = GPTAPIResponse::decode(response.body);
    } catch (const WireDecodingError& error) {
        throw OpenAIError::decodingFailed(error);
    }
    breaker_.recordSuccess();
    requestThrottler_.recordSuccess();
    return parseGPTResponse(answer, requestId, clock_.wallNow());
}

void OpenAIManager::handleRateLimit(const HttpResponse& response) {
    // The breaker reads the Retry-After header and answers the backoff, the consecutive count and
    // whether this limit opened it. The throttler is then given that backoff.
    const RateLimitOutcome outcome = breaker_.recordRateLimit(response.header("Retry-After"));
    requestThrottler_.handleRateLimit(outcome.backoffSeconds);
    const std::string count = std::to_string(outcome.consecutiveRateLimits);
    if (outcome.opened) {
        Log::print("🔴 [OpenAI] Circuit breaker OPENED due to consecutive rate limits (" + count +
                   ")");
    }
    Log::print("⚠️ [OpenAI] Rate limited (consecutive: " + count + ") - backoff: " +
               std::to_string(static_cast<int64_t>(outcome.backoffSeconds)) + "s");
    throw OpenAIError::rateLimited();
}

}  // namespace velko
