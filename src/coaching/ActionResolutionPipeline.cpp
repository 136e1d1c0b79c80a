/*
 * Resolves clicked actions by racing a pool task against a timer. resolveAction registers a
 * Resolution in activeActions_, then either answers from the scoped cache or starts the work, and
 * the main loop later ends it in raceEnded. The pool task reads recent segments, gathers context,
 * builds one prompt and calls the model, checking a shared cancellation between steps. The
 * deadline, the caller's token and the destructor all cancel through that same source. Publishing
 * and caching happen only while the account generation taken at begin is still current, and the
 * cache empties whenever followScope sees a new scope or the account ends.
 */
#include "coaching/ActionResolutionPipeline.h"

#include "accounts/AccountNotifications.h"
#include "coaching/ActionPrompt.h"
#include "coaching/ActionResultBuilder.h"
#include "model/ConversationParties.h"
#include "platform/Log.h"
#include "platform/MainLoopAffinity.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"
#include "vectorstore/SegmentFilters.h"

namespace velko::coaching {
namespace {

constexpr const char* kPipelineTag = "ACTION PIPELINE";
constexpr const char* kUnifiedTag = "ENHANCED UNIFIED PIPELINE";
constexpr const char* kTimeoutTag = "DEBUG TIMEOUT";
constexpr const char* kExecutionTag = "DEBUG ACTION EXECUTION";
constexpr const char* kTrackerTag = "ACTION TRACKER DEBUG";

// Five minutes as a Duration (5 × 60 = 300 seconds), used by both the lookup check and the
// periodic sweep.
const Duration kCacheLifetime = seconds(ActionResolutionPipeline::cacheExpirationMinutes * 60.0);

// Called by the pool work between its steps, so a cancelled resolution stops before the next step
// starts. raceEnded then reports the CancelledError as a failure, or as a timeout when the
// deadline set the flag.
void throwIfCancelled(const CancellationToken& token) {
    if (token.isCancelled()) throw CancelledError();
}

// Only writes log lines before the model call; it changes no state.
void logModelCall(const ContextualAction& action, const std::string& prompt,
                  std::size_t segmentCount) {
    Log::line("🧠", kUnifiedTag, "Single OpenAI call with integrated context");
    Log::line("🎯", kExecutionTag,
              "About to call OpenAI with prompt length: " +
                  std::to_string(Text::characterCount(prompt)) + " chars");
    Log::line("🚀", "PERFORMANCE OPTIMIZATION",
              "Using " + std::to_string(segmentCount) + " segments (down from 25-40)");
    Log::line("🎯", kExecutionTag, "Starting OpenAI call for action: " + action.text);
    Log::line("🔍🔍🔍", kTrackerTag, "Method: executeWithEnhancedUnifiedPipeline");
    Log::line("🔍🔍🔍", kTrackerTag, "Action: " + action.text);
}

}  // namespace

// One resolution under way. Main thread.
struct ActionResolutionPipeline::Resolution {
    // Random id and key in activeActions_. Callbacks capture it instead of a pointer, so a
    // callback for an ended resolution finds nothing and returns.
    std::string id;
    ContextualAction action;
    // Scope when the resolution began; storeCachedResult drops the result if the current scope
    // differs by then.
    ActionCacheScope scope;
    // Account generation at begin; succeed and fail publish only while it is still current.
    Generation::Number account = 0;
    TimePoint start;
    // Answered once: by raceEnded, or with CancelledError by the destructor.
    Promise<ActionExecutionResult> promise;
    // The single source behind the work's token, fired by the caller's token, the deadline or the
    // destructor.
    CancellationSource cancellation;
    Future<ActionExecutionResult> work;
    TimerHandle deadline;
    // Set by deadlinePassed; makes raceEnded report a timeout whatever the work returned.
    bool timedOut = false;
};

ActionResolutionPipeline::ActionResolutionPipeline(Dependencies dependencies)
    : loop_(dependencies.loop),
      pool_(dependencies.pool),
      recentSegments_(std::move(dependencies.recentSegments)),
      contextSource_(dependencies.contextSource),
      model_(dependencies.model),
      scopeSource_(std::move(dependencies.currentScope)),
      isProcessingAction_(false, loop_),
      lastActionResult_(std::nullopt, loop_),
      performanceMetrics_(setupPerformanceMonitoring(), loop_),
      actionExecuted_(loop_),
      actionFailed_(loop_) {
    // Sweeps expired entries every 600 seconds; lookups also erase an expired entry they meet.
    cleanupTimer_ =
        loop_.scheduleRepeating(seconds(cacheCleanupInterval), [this] { cleanupExpiredCache(); });
    // Leaving the account runs endAccount on the loop, which moves the generation on and empties
    // the cache.
    accountEnded_ =
        observeAccountEnded(dependencies.notifications, &loop_, [this] { endAccount(); });
}

ActionResolutionPipeline::~ActionResolutionPipeline() {
    // Every resolution is cancelled before any wait begins, so the tasks stop together rather than
    // one after another.
    cleanupTimer_.cancel();
    // The work uses this object's peers: it must be over before they may go.
    for (auto& [id, resolution] : activeActions_) resolution->cancellation.cancel();
    for (auto& [id, resolution] : activeActions_) {
        const Future<ActionExecutionResult> work = resolution->work;
        // Waits with no deadline until the task has returned, so nothing on the pool still uses
        // the peers once the destructor ends.
        if (work.isValid())
            Clock::system().waitUntil(Clock::never(), [&] { return work.isReady(); });
        // The caller's future is failed here with CancelledError, not through raceEnded.
        resolution->promise.setError(std::make_exception_ptr(CancelledError()));
    }
}

Future<ActionExecutionResult> ActionResolutionPipeline::resolveAction(
    const ContextualAction& action, const CancellationToken& token) {
    // The limit is checked before begin, and begin runs before the cache lookup, so even a cache
    // hit needs a free slot. With three under way, a fourth call throws even if its answer is
    // cached.
    VELKO_ASSERT_MAIN_LOOP(loop_);
    const TimePoint start = loop_.clock().now();
    Log::line("🎯", kPipelineTag, "Starting resolution for: " + action.text);
    if (activeActions_.size() >= maxConcurrentActions) {
        throw ActionPipelineError(ActionPipelineError::Kind::tooManyConcurrentActions);
    }
    Resolution& resolution = begin(action, start);
    if (auto cached = lookupCachedResult(action)) {
        Log::line("📋", kPipelineTag, "Using cached result for similar action");
        // Cache hits count in the metrics with the cached flag set and leave lastActionResult and
        // the publishers untouched.
        performanceMetrics_.set(recordActionMetrics(performanceMetrics_.get(),
                                                    toSeconds(loop_.clock().now() - start), true));
        // The id is copied because finish erases the Resolution that owns the original string.
        finish(std::string(resolution.id));
        return readyFuture(std::move(*cached));
    }
    Log::line("🎯", kTimeoutTag,
              "Starting action execution with " + NumberText::shortest(actionTimeoutSeconds) +
                  "s timeout");
    // Taken from the promise before startRace hands the Resolution to callbacks that erase it once
    // they finish.
    Future<ActionExecutionResult> answer = resolution.promise.future();
    startRace(resolution, token);
    return answer;
}

ActionResolutionPipeline::Resolution& ActionResolutionPipeline::begin(
    const ContextualAction& action, TimePoint start) {
    // The returned reference stays valid while the entry is in the map, because the unique_ptr's
    // target does not move when the map changes.
    auto resolution = std::make_unique<Resolution>();
    resolution->id = Uuid::random();
    resolution->action = action;
    resolution->scope = currentScope();
    resolution->account = account_.current();
    resolution->start = start;
    Resolution& made = *resolution;
    activeActions_.emplace(made.id, std::move(resolution));
    isProcessingAction_.set(true);
    return made;
}

void ActionResolutionPipeline::startRace(Resolution& resolution,
                                         const CancellationToken& callerToken) {
    // A caller that no longer wants the answer stops the work as the time-out does.
    callerToken.onCancel(
        [cancellation = resolution.cancellation]() mutable { cancellation.cancel(); });
    // The task captures copies of the action and token, not the Resolution, which the main loop
    // may erase meanwhile. A click always runs the automatic strategy, not fast.
    resolution.work =
        pool_.run([this, action = resolution.action, token = resolution.cancellation.token()] {
            return executeWithEnhancedUnifiedPipeline(action, ActionResolutionStrategy::automatic,
                                                      false, token);
        });
    // Callbacks capture the id rather than the Resolution, so they look it up and do nothing once
    // it has ended.
    const std::string id = resolution.id;
    // After 20 seconds the deadline only cancels; the resolution still ends in raceEnded after the
    // task has returned.
    resolution.deadline =
        loop_.scheduleOnce(seconds(actionTimeoutSeconds), [this, id] { deadlinePassed(id); });
    // Completion is delivered on the main loop, where all Resolution state is read and written.
    resolution.work.then(
        loop_, lifetime_.guard(
                   [this, id](const Future<ActionExecutionResult>& work) { raceEnded(id, work); }));
}

void ActionResolutionPipeline::deadlinePassed(const std::string& id) {
    // The time-out decides the race; the resolution ends once the cancelled work has stopped.
    const auto found = activeActions_.find(id);
    // The task may already have ended the resolution.
    if (found == activeActions_.end()) return;
    found->second->timedOut = true;
    found->second->cancellation.cancel();
}

void ActionResolutionPipeline::raceEnded(const std::string& id,
                                         const Future<ActionExecutionResult>& work) {
    const auto found = activeActions_.find(id);
    if (found == activeActions_.end()) return;
    Resolution& resolution = *found->second;
    std::exception_ptr error;
    std::string description;
    std::optional<ActionExecutionResult> result;
    // A set timedOut flag wins even over a returned result. Any thrown error, including
    // CancelledError after a caller's cancel, is wrapped as an executionFailed
    // ActionExecutionError, with its what() as the description.
    try {
        if (resolution.timedOut) throw ActionPipelineError(ActionPipelineError::Kind::timeout);
        // result() rethrows the task's exception, which is caught below.
        result = work.result();
    } catch (const std::exception& failure) {
        error = std::current_exception();
        description = failure.what();
    } catch (...) {
        error = std::current_exception();
        description = "unknown error";
    }
    // Copied because finish erases the Resolution that holds it. The answer is set after finish,
    // so the slot and isProcessingAction are already updated by then.
    Promise<ActionExecutionResult> answer = resolution.promise;
    if (result) {
        succeed(resolution, *result);
        finish(id);
        answer.setValue(std::move(*result));
    } else {
        const ActionExecutionError failure = fail(resolution, error, description);
        finish(id);
        answer.setError(std::make_exception_ptr(failure));
    }
}

void ActionResolutionPipeline::succeed(const Resolution& resolution,
                                       const ActionExecutionResult& result) {
    Log::line("🎯", kTimeoutTag, "Action execution completed within timeout");
    // Every fresh success is recorded with the not-cached flag. Caching, lastActionResult and the
    // publisher serve only the account that began the resolution.
    performanceMetrics_.set(recordActionMetrics(
        performanceMetrics_.get(), toSeconds(loop_.clock().now() - resolution.start), false));
    // The answer of a user who left goes to its caller alone.
    if (!account_.isCurrent(resolution.account)) return;
    // storeCachedResult itself refuses when the scope changed since begin.
    storeCachedResult(result, resolution.action, resolution.scope);
    lastActionResult_.set(result);
    actionExecuted_.send(result);
    Log::line("✅", kPipelineTag, "Action resolved successfully");
}

ActionExecutionError ActionResolutionPipeline::fail(const Resolution& resolution,
                                                    const std::exception_ptr& error,
                                                    const std::string& description) {
    // Every failure counts as an error in the metrics, but only the current account's failures are
    // published; the caller's future gets the returned error either way.
    ActionExecutionError failure = ActionExecutionError::executionFailed(error, description);
    if (account_.isCurrent(resolution.account)) actionFailed_.send(failure);
    performanceMetrics_.set(recordActionError(performanceMetrics_.get()));
    return failure;
}

void ActionResolutionPipeline::finish(const std::string& id) {
    // Erasing destroys the Resolution together with its deadline handle. isProcessingAction turns
    // false only when the last resolution ends.
    activeActions_.erase(id);
    isProcessingAction_.set(!activeActions_.empty());
}

ActionExecutionResult ActionResolutionPipeline::executeWithEnhancedUnifiedPipeline(
    const ContextualAction& action, ActionResolutionStrategy strategy, bool fast,
    const CancellationToken& token) {
    // The token is checked after each step and is also passed to the model call, so a cancel ends
    // the task with CancelledError at the next chance. Prompt and result read the wall clock
    // separately.
    Log::line("🎯", kUnifiedTag,
              "Executing action with strategy: " + caseName(strategy) +
                  ", fast: " + (fast ? "true" : "false"));
    // The memory hands its segments most useful first: keep the most useful, then read them as
    // they were said.
    const Segments segments =
        inTimeOrder(firstSegments(recentSegments_(), recentSegmentCount(strategy, fast)));
    throwIfCancelled(token);
    const EnhancedActionContext context = contextSource_.gatherEnhancedContext(segments);
    throwIfCancelled(token);
    Clock& clock = loop_.clock();
    const std::string prompt =
        buildUnifiedPrompt(action, strategy, segments, context, clock.wallNow());
    logModelCall(action, prompt, segments.size());
    // Blocks this pool worker until the model answers.
    const std::string answer = model_.answerPrompt(prompt, token);
    throwIfCancelled(token);
    Log::line("🎯", kExecutionTag, "OpenAI call completed successfully");
    ActionExecutionResult result =
        buildActionResult(action, strategy, segments, context, answer, fast, clock.wallNow());
    Log::line("🚀", kUnifiedTag, "Completed - 1 call instead of 4+ competing calls");
    return result;
}

std::optional<ActionExecutionResult> ActionResolutionPipeline::lookupCachedResult(
    const ContextualAction& action) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    // followScope runs first, so a changed scope empties the cache before the lookup.
    const auto found = contextCache_.find(actionCacheKey(followScope(), action));
    if (found == contextCache_.end()) return std::nullopt;
    // An entry stored 299 seconds ago is returned; one 300 seconds old fails this strict check and
    // is erased.
    if (loop_.clock().now() - found->second.timestamp < kCacheLifetime) {
        return found->second.result;
    }
    contextCache_.erase(found);
    return std::nullopt;
}

void ActionResolutionPipeline::storeCachedResult(const ActionExecutionResult& result,
                                                 const ContextualAction& action,
                                                 const ActionCacheScope& askedIn) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    // A result asked for in another scope than the current one is not stored; followScope also
    // empties the cache if the scope has moved on.
    if (followScope() != askedIn) return;
    contextCache_.insert_or_assign(actionCacheKey(askedIn, action),
                                   CachedActionContext{result, loop_.clock().now()});
}

void ActionResolutionPipeline::clearCache() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    // Resetting cacheScope_ lets the next followScope adopt whatever scope is current then.
    cacheScope_ = {};
    if (contextCache_.empty()) return;
    contextCache_.clear();
    Log::line("🧹", kPipelineTag, "Cleared the cached results of the conversation that ended");
}

void ActionResolutionPipeline::endAccount() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    // Advancing first leaves every running resolution with a stale generation, so it publishes
    // nothing when it ends; then the cache and the last result are cleared.
    account_.advance();
    clearCache();
    lastActionResult_.set(std::nullopt);
}

ActionCacheScope ActionResolutionPipeline::currentScope() const {
    // With no scope source every scope is the empty one, so a scope change never clears the cache.
    return scopeSource_ ? scopeSource_() : ActionCacheScope{};
}

const ActionCacheScope& ActionResolutionPipeline::followScope() {
    // Example: the cache was filled under session A; a call under session B clears it and records
    // B, so A's entries never answer B.
    if (auto scope = currentScope(); scope != cacheScope_) {
        clearCache();
        cacheScope_ = std::move(scope);
    }
    return cacheScope_;
}

void ActionResolutionPipeline::cleanupExpiredCache() {
    // Removes entries stored strictly before now minus 300 seconds. One stored exactly 300 seconds
    // ago survives the sweep, but the next lookup rejects and erases it.
    const TimePoint cutoff = loop_.clock().now() - kCacheLifetime;
    const auto removed = std::erase_if(
        contextCache_, [&](const auto& entry) { return entry.second.timestamp < cutoff; });
    if (removed > 0) {
        Log::line("🧹", kPipelineTag,
                  "Cleaned " + std::to_string(removed) + " expired cache entries");
    }
}

std::string actionCacheKey(const ActionCacheScope& scope, const ContextualAction& action) {
    // The texts themselves rather than a hash of them: two texts can never share an answer, and
    // the lengths keep the parts apart whatever characters they hold.
    return std::to_string(scope.userId.size()) + ":" + scope.userId + "|" +
           std::to_string(scope.sessionId.size()) + ":" + scope.sessionId + "|" +
           actionTypeName(action.type) + "_" + action.text;
}

std::size_t recentSegmentCount(ActionResolutionStrategy strategy, bool fast) {
    // conversationFlow reads 8 segments (5 when fast) and topicFocused 12 (8); every other
    // strategy breaks to the final return, 10 (6).
    switch (strategy) {
        case ActionResolutionStrategy::conversationFlow: return fast ? 5 : 8;
        case ActionResolutionStrategy::topicFocused: return fast ? 8 : 12;
        case ActionResolutionStrategy::automatic:
        case ActionResolutionStrategy::participantFocused:
        case ActionResolutionStrategy::contextOptimized: break;
    }
    return fast ? 6 : 10;
}

}  // namespace velko::coaching
