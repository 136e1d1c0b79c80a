#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coaching/ActionLanguageModel.h"
#include "coaching/ActionPerformanceMetrics.h"
#include "coaching/ActionResolver.h"
#include "coaching/EnhancedActionContext.h"
#include "platform/Generation.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/Subject.h"
#include "platform/TaskPool.h"

namespace velko::coaching {

// Whose conversation a click belongs to: the signed-in user and the conversation session. A
// cached answer is only ever given back within the scope it was asked in.
struct ActionCacheScope {
    std::string userId;
    std::string sessionId;

    auto operator<=>(const ActionCacheScope&) const = default;
};

// A resolved action kept for a repeated click.
struct CachedActionContext {
    ActionExecutionResult result;
    TimePoint timestamp;  // when it was stored, on the pipeline's clock
};

// Answers a clicked contextual action with one language-model call: at most three at a time,
// each within 20 seconds, a repeated action (same text and type, same user and conversation
// session) from a five-minute cache, which is emptied when the session or the user changes. The
// work reads the last recent segments of the conversation, gathers their enhanced context, and
// asks the model with one prompt built from both.
//
// Threads: resolveAction, the published state and both publishers belong to the main loop; the
// work runs on the pool. The peers must outlive the pipeline; it cancels its work and waits for
// it when it dies.
class ActionResolutionPipeline final : public ActionResolver {
public:
    // The conversation memory's recency-weighted segments of the current session. Blocks (it is
    // called from pool workers); may throw, which fails the resolution.
    using RecentSegments = std::function<Segments()>;

    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        RecentSegments recentSegments;
        EnhancedContextSource& contextSource;
        ActionLanguageModel& model;
        // Who is signed in and the current session; read on the main loop.
        std::function<ActionCacheScope()> currentScope;
        // Where leaving an account is announced: the cache goes with the user.
        NotificationCenter& notifications;
    };

    static constexpr std::size_t maxConcurrentActions = 3;
    static constexpr double actionTimeoutSeconds = 20.0;
    static constexpr int cacheExpirationMinutes = 5;
    static constexpr double cacheCleanupInterval = 600;

    explicit ActionResolutionPipeline(Dependencies dependencies);
    ~ActionResolutionPipeline() override;
    ActionResolutionPipeline(const ActionResolutionPipeline&) = delete;
    ActionResolutionPipeline& operator=(const ActionResolutionPipeline&) = delete;

    // Main thread. Throws ActionPipelineError (tooManyConcurrentActions) at once when three
    // resolutions are under way, the cached result included; otherwise the future answers the
    // result, or fails with ActionExecutionError. Cancelling `token` cancels the work.
    Future<ActionExecutionResult> resolveAction(const ContextualAction& action,
                                                const CancellationToken& token) override;
    Stream<ActionExecutionResult> actionsExecuted() const override {
        return actionExecuted_.stream();
    }
    Stream<ActionExecutionError> actionFailures() const override { return actionFailed_.stream(); }

    // The work of one resolution: blocks, so call it on a pool worker. Stops with
    // CancelledError between its steps, and its model call gives up, once `token` is cancelled.
    ActionExecutionResult executeWithEnhancedUnifiedPipeline(const ContextualAction& action,
                                                             ActionResolutionStrategy strategy,
                                                             bool fast,
                                                             const CancellationToken& token);

    // The result cache, for the current scope. Main thread: resolutions begin and end there. A
    // result asked for in another scope than the current one is not kept.
    std::optional<ActionExecutionResult> lookupCachedResult(const ContextualAction& action);
    void storeCachedResult(const ActionExecutionResult& result, const ContextualAction& action,
                           const ActionCacheScope& askedIn);
    // Empties the cache: the conversation or the user it was filled for is over.
    void clearCache();
    // Main thread; on every way of leaving the account. The cache and the last result go with
    // the user, and a resolution of theirs that ends later publishes nothing (its caller still
    // gets its answer).
    void endAccount();
    // Drops the entries older than five minutes; the body of the ten-minute timer.
    void cleanupExpiredCache();

    // True while at least one resolution is under way.
    const Published<bool>& isProcessingAction() const { return isProcessingAction_; }
    // The last result of a resolution that asked the model (cache hits leave it), for the user
    // signed in now.
    const Published<std::optional<ActionExecutionResult>>& lastActionResult() const {
        return lastActionResult_;
    }
    const Published<ActionPerformanceMetrics>& performanceMetrics() const {
        return performanceMetrics_;
    }
    // Each result of a resolution that asked the model, and each failure; on the main loop.
    const Subject<ActionExecutionResult>& actionExecutedPublisher() const {
        return actionExecuted_;
    }
    const Subject<ActionExecutionError>& actionFailedPublisher() const { return actionFailed_; }

    // Resolutions under way. Main thread.
    std::size_t activeActionCount() const { return activeActions_.size(); }

private:
    struct Resolution;

    Resolution& begin(const ContextualAction& action, TimePoint start);
    void startRace(Resolution& resolution, const CancellationToken& callerToken);
    void deadlinePassed(const std::string& id);
    void raceEnded(const std::string& id, const Future<ActionExecutionResult>& work);
    void succeed(const Resolution& resolution, const ActionExecutionResult& result);
    ActionExecutionError fail(const Resolution& resolution, const std::exception_ptr& error,
                              const std::string& description);
    // Ends a resolution (its timer with it) and updates isProcessingAction.
    void finish(const std::string& id);
    ActionCacheScope currentScope() const;
    // Empties the cache when the current scope is not the one it was filled in.
    const ActionCacheScope& followScope();

    MainLoop& loop_;
    TaskPool& pool_;
    RecentSegments recentSegments_;
    EnhancedContextSource& contextSource_;
    ActionLanguageModel& model_;
    std::function<ActionCacheScope()> scopeSource_;

    Published<bool> isProcessingAction_;
    Published<std::optional<ActionExecutionResult>> lastActionResult_;
    Published<ActionPerformanceMetrics> performanceMetrics_;
    Subject<ActionExecutionResult> actionExecuted_;
    Subject<ActionExecutionError> actionFailed_;

    std::map<std::string, CachedActionContext> contextCache_;
    ActionCacheScope cacheScope_;
    std::map<std::string, std::unique_ptr<Resolution>> activeActions_;
    // Moves on when the user leaves: a resolution begun before publishes nothing.
    Generation account_;
    Lifetime lifetime_;
    TimerHandle cleanupTimer_;
    std::vector<ObserverToken> accountEnded_;
};

// The result cache's key: equal for actions of equal text and type in the same scope, whatever
// their id and icon.
std::string actionCacheKey(const ActionCacheScope& scope, const ContextualAction& action);
// How many of the newest recent segments a resolution reads.
std::size_t recentSegmentCount(ActionResolutionStrategy strategy, bool fast);

}  // namespace velko::coaching
