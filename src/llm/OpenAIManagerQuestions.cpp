/*
 * Runs OpenAIManager's three question calls and records what they use: a web-search question, a
 * question with conversation context and an optional screen, and a custom prompt over optional
 * audio and screen. Each call first checks for a stored key and takes a fresh request id. It then
 * hands its steps to timed, which captures who is asking, times the aiAnalysis stage, and turns
 * any failure into an OpenAIError that it may publish before rethrowing. Inside the steps, the
 * throttle permit is taken before the exchange and lives until the steps end. exchange times only
 * the network call. The record helpers book usage only while the asker captured at the start is
 * still signed in.
 */
#include <chrono>

#include "llm/OpenAIManager.h"
#include "llm/QuestionPrompts.h"
#include "llm/TransportError.h"
#include "platform/Log.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

// Method names given to the session tracker and the debug log.
constexpr const char* kWebSearch = "analyzeQuestionWithWebSearch";
constexpr const char* kContextAndScreen = "analyzeQuestionWithContextAndScreen";
constexpr const char* kCustomPrompt = "analyzeConversationWithCustomPrompt";

void questionDebug(const std::string& text) {
    Log::print("🚨 [OpenAI DEBUG] " + text);
}

void smartMode(const std::string& text) {
    Log::print("🧠 [SMART MODE ENHANCED] " + text);
}

// Width, then "x", then height; a 1920 by 1080 image gives "1920x1080".
std::string sizeText(const ScreenImage& image) {
    return std::to_string(image.width()) + "x" + std::to_string(image.height());
}

// Keeps the text after the last '/', so "src/llm/A.cpp" gives "A.cpp". A path without '/' comes
// back whole, and a trailing '/' gives an empty name.
std::string fileName(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Whole milliseconds since `start`, rounded up, so an answered call never reports 0 ms. On the
// real clock: this times network I/O, not a wait of ours.
int64_t millisecondsSince(TimePoint start) {
    // With rounding up, 1.2 ms elapsed reports 2.
    return std::chrono::ceil<std::chrono::milliseconds>(Clock::system().now() - start).count();
}

// Only a TransportError of kind cancelled counts. Every other exception, including other transport
// failures, is a real failure to timed.
bool isCancellation(const std::exception& error) {
    const auto* transport = dynamic_cast<const TransportError*>(&error);
    return transport && transport->failure().kind == HttpFailureKind::cancelled;
}

}  // namespace

// A manager built without services_ gets past the key check and then fails here with logic_error,
// before any timing starts.
QuestionServices& OpenAIManager::services() {
    if (!services_) throw std::logic_error("OpenAIManager: built without its question services");
    return *services_;
}

// A stalled or locked key store is no missing key: told so, the user tries again rather than
// enter a key that is already there.
void OpenAIManager::requireAPIKey() {
    try {
        // Any stored key ends the check. No key falls through to missingAPIKey.
        if (keys_.storedAPIKey(APIKeyProvider::openAI)) return;
    } catch (const KeychainError& error) {
        // Keychain errors of any other kind are dropped here and end as missingAPIKey.
        if (error.kind() == KeychainError::Kind::keyStoreUnavailable) {
            throw OpenAIError::keyStoreUnavailable(error.what());
        }
    }
    throw OpenAIError::missingAPIKey();
}

GPTResponse OpenAIManager::analyzeQuestionWithWebSearch(const std::string& question,
                                                        RequestPriority priority,
                                                        const char* sourceFile) {
    // Runs before the request id and the timing start, so a missing key throws without a timing
    // entry or a published error.
    requireAPIKey();
    const std::string requestId = Uuid::random();
    return timed(requestId, [&](const Asker& asker) {
        // Taken inside timed, so time spent queued in the throttler counts towards the aiAnalysis
        // stage. High and urgent priorities skip the queue.
        const ThrottlePermit permit = requestThrottler_.acquirePermit(priority);
        const ConversationContext context{
            {{"system", std::string(prompts::webSearchSystem)}, {"user", question}}};
        const Answer answer = exchange(builder_.prepareRequest(context, requestId), requestId,
                                       RequestPriority::normal);
        // Reached only after an answer. A failed exchange throws past it and is handled by timed.
        recordForAsker(kWebSearch, sourceFile, answer, asker);
        return answer.response;
    });
}

GPTResponse OpenAIManager::analyzeQuestionWithContextAndScreen(
    const std::string& question, const std::optional<ScreenData>& screen, RequestPriority priority,
    const char* sourceFile) {
    requireAPIKey();
    const std::string requestId = Uuid::random();
    smartMode("Analyzing question with context + screen data");
    smartMode(screen ? "Including screen analysis - Image size: " + sizeText(*screen->image)
                     : "Text-only analysis - no screen data");
    // Read only after timed returns normally; a failure rethrows before the closing log.
    size_t segmentCount = 0;
    GPTResponse response = timed(requestId, [&](const Asker& asker) {
        // Segments are fetched before the permit, so the lookup holds no throttle slot.
        const auto segments = retrieveContextSegments(question);
        segmentCount = segments.size();
        const ThrottlePermit permit = requestThrottler_.acquirePermit(priority);
        const auto context = buildContextAwareContext(question, segments, screen);
        const Answer answer =
            exchange(builder_.preparePriorityRequest(context, requestId, priority), requestId,
                     RequestPriority::normal);
        recordForAsker(kContextAndScreen, sourceFile, answer, asker);
        return answer.response;
    });
    smartMode("Analysis complete with " + std::to_string(segmentCount) + " segments (" +
              (screen ? "conversation + screen" : "conversation only") + ")");
    return response;
}

// Unlike the other two questions, passes the caller's priority and cancellation token into the
// exchange. It also bills a caller-given user id, with tier and call type, to the cost tracker.
GPTResponse OpenAIManager::analyzeConversationWithCustomPrompt(
    const std::optional<AudioData>& audio, const std::optional<ScreenData>& screen,
    const std::string& customPrompt, RequestPriority priority,
    const std::optional<std::string>& userId, UserTier userTier, APICallType callType,
    const char* sourceFile, const CancellationToken& token) {
    questionDebug(std::string(kCustomPrompt) +
                  " START - Priority: " + std::string(toString(priority)));
    questionDebug("Custom prompt length: " + std::to_string(Text::characterCount(customPrompt)) +
                  " chars");
    // Wrapped only to log which key failure it was; the same OpenAIError is rethrown unchanged.
    try {
        requireAPIKey();
    } catch (const OpenAIError& error) {
        questionDebug(error.kind() == OpenAIError::Kind::missingAPIKey
                          ? std::string("ERROR: Missing API key")
                          : std::string("ERROR: ") + error.what());
        throw;
    }
    const std::string requestId = Uuid::random();
    questionDebug("Request ID: " + requestId);
    if (screen) {
        Log::print("🖼️ [OpenAI] Received screen data for analysis - Image size: " +
                   sizeText(*screen->image));
        if (screen->extractedText) {
            Log::print("🖼️ [OpenAI] Screen has extracted text: " +
                       Text::prefix(*screen->extractedText, 100) + "...");
        }
    } else {
        Log::print("⚠️ [OpenAI] No screen data provided for analysis");
    }
    const auto steps = [&](const Asker& asker) {
        questionDebug("Acquiring throttle permit...");
        const ThrottlePermit permit = requestThrottler_.acquirePermit(priority);
        questionDebug("Throttle permit acquired");
        questionDebug("Building custom context...");
        const auto context = buildCustomPromptContext(audio, screen, customPrompt);
        questionDebug("Context built - messages count: " + std::to_string(context.messages.size()));
        questionDebug("Building GPT request...");
        auto prepared = builder_.preparePriorityRequest(context, requestId, priority);
        questionDebug("GPT request built");
        questionDebug("Executing request to OpenAI API...");
        // A cancellation through the token reaches timed as a cancelled TransportError. In that
        // case the ticket is not settled and the error is not published.
        const Answer answer = exchange(std::move(prepared), requestId, priority, token);
        questionDebug("Response received - content length: " +
                      std::to_string(Text::characterCount(answer.response.content)));
        recordCustomPromptCall(answer, asker, userId, userTier, callType, sourceFile);
        return answer.response;
    };
    // The note runs in timed's catch before conversion, so it logs the original exception's text.
    GPTResponse response = timed(requestId, steps, [](const std::exception& error) {
        questionDebug("ERROR in " + std::string(kCustomPrompt) + ": " + error.what());
    });
    questionDebug(std::string(kCustomPrompt) + " COMPLETE");
    return response;
}

GPTResponse OpenAIManager::timed(const std::string& requestId, const Steps& steps,
                                 const FailureNote& note) {
    // The sign-in first: a sign-out between the two then drops the call rather than bill it.
    Asker asker{std::nullopt, account_.current()};
    // The user id is read after the account. With nobody signed in, asker.userId stays empty and
    // recordForAsker books nothing.
    if (const auto user = services().currentUser.currentUser()) asker.userId = user->id;
    PipelineTiming& timing = services().timing;
    // Each start is matched by an endTiming on both the success path and the failure path.
    timing.startTiming(PipelineTiming::aiAnalysis, requestId);
    // On failure, settle's result decides whether the error is published.
    const auto ticket = lastCallAnswered_.start();
    try {
        GPTResponse response = steps(asker);
        timing.endTiming(PipelineTiming::aiAnalysis, requestId);
        lastCallAnswered_.settle(ticket, true);
        return response;
    } catch (const std::exception& error) {
        // A call its caller gave up on (a sign-out, a click's time-out) says nothing of the
        // model, and the failure of a call asked for a user who has left is not told.
        const bool told = !isCancellation(error) && lastCallAnswered_.settle(ticket, false);
        if (note) note(error);
        timing.endTiming(PipelineTiming::aiAnalysis, requestId);
        const auto* own = dynamic_cast<const OpenAIError*>(&error);
        // An OpenAIError passes through as it is, such as rateLimited from the throttler. Any
        // other exception is wrapped by requestFailed.
        const OpenAIError reported = own ? *own : OpenAIError::requestFailed(error);
        // Published only when the failure is no cancellation and settle returned true; it is
        // thrown either way.
        if (told) errorPublisher_.send(reported);
        throw reported;
    }
}

// The clock starts just before executeRequest, so throttle waits and context building stay out of
// responseTimeMs.
OpenAIManager::Answer OpenAIManager::exchange(PreparedRequest prepared,
                                              const std::string& requestId,
                                              RequestPriority priority,
                                              const CancellationToken& token) {
    const TimePoint start = Clock::system().now();
    // Only the request is moved out of prepared, so prepared.model is still intact for the return.
    GPTResponse response = executeRequest(std::move(prepared.request), requestId, priority, token);
    return {std::move(response), std::move(prepared.model), millisecondsSince(start)};
}

// Books the call under the source file's base name, with its cost from estimateCost. Only answered
// calls reach here, hence the fixed success flag.
void OpenAIManager::recordCall(const char* method, const char* sourceFile, const Answer& answer,
                               const std::string& userId) {
    const TokenUsage& usage = answer.response.usage;
    services().sessionTracker.recordAPICall(
        fileName(sourceFile), method, answer.model, usage.promptTokens, usage.completionTokens,
        estimateCost(answer.model, usage.promptTokens, usage.completionTokens),
        answer.responseTimeMs, true, userId);
}

// An answer that lands after its asker left (or left and came back) is no usage of whoever is
// signed in now, and the usage report would go out under their session.
bool OpenAIManager::askerStillSignedIn(const Asker& asker) {
    // The asker still counts only if the account is current and the user id matches. Both ids
    // being empty also counts as a match.
    const auto user = services().currentUser.currentUser();
    const auto now = user ? std::optional<std::string>(user->id) : std::nullopt;
    if (account_.isCurrent(asker.account) && now == asker.userId) return true;
    Log::print("⚠️ [OpenAI] Call answered after its user left - usage not recorded");
    return false;
}

// Nobody signed in: there is no one to record the call for.
void OpenAIManager::recordForAsker(const char* method, const char* sourceFile, const Answer& answer,
                                   const Asker& asker) {
    // The presence check comes first, so an asker who left is logged even when no user id was
    // captured.
    if (askerStillSignedIn(asker) && asker.userId) {
        recordCall(method, sourceFile, answer, *asker.userId);
    }
}

void OpenAIManager::recordCustomPromptCall(const Answer& answer, const Asker& asker,
                                           const std::optional<std::string>& userId,
                                           UserTier userTier, APICallType callType,
                                           const char* sourceFile) {
    if (!askerStillSignedIn(asker)) return;
    // A caller-given userId wins over the captured one; a call made for user "u2" is billed to
    // "u2". It is still booked only while the captured asker is signed in.
    const std::optional<std::string> billed = userId ? userId : asker.userId;
    if (!billed) {
        Log::print("⚠️ [OpenAI] No user ID available for tracking API call");
        return;
    }
    const TokenUsage& usage = answer.response.usage;
    // The cost tracker gets the model enum and tier; recordCall then books the same billed id with
    // the session tracker.
    services().costTracker.trackAPICall(*billed, callType, openAIModelNamed(answer.model),
                                        usage.promptTokens, usage.completionTokens,
                                        answer.responseTimeMs, userTier);
    recordCall(kCustomPrompt, sourceFile, answer, *billed);
}

}  // namespace velko
