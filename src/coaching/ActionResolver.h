#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "coaching/ActionResult.h"
#include "platform/Cancellation.h"
#include "platform/Future.h"
#include "platform/Stream.h"

namespace velko::coaching {

// Refusals of the pipeline itself, and the smart panel's own time limit.
class ActionPipelineError : public std::runtime_error {
public:
    enum class Kind { tooManyConcurrentActions, timeout, invalidConfiguration };

    explicit ActionPipelineError(Kind kind);
    Kind kind() const { return kind_; }
    // "timeout", as the logs name the case.
    std::string caseName() const;

private:
    Kind kind_;
};

// Any other failure of a resolution, the pipeline's own time-out included: `executionFailed`
// carries the error that ended it.
class ActionExecutionError : public std::runtime_error {
public:
    enum class Kind { executionFailed, missingParticipant, missingTopic, insufficientContext };

    // `description` is what the underlying error says of itself.
    static ActionExecutionError executionFailed(std::exception_ptr underlying,
                                                const std::string& description);
    // One of the cases without an underlying error.
    explicit ActionExecutionError(Kind kind);

    Kind kind() const { return kind_; }
    // The error that ended the resolution; null for the other cases.
    const std::exception_ptr& underlying() const { return underlying_; }

private:
    ActionExecutionError(Kind kind, std::exception_ptr underlying, const std::string& description);

    Kind kind_;
    std::exception_ptr underlying_;
};

// The action pipeline, as the smart panel asks it for an answer.
class ActionResolver {
public:
    virtual ~ActionResolver() = default;

    // Answers `action`, fresh or cached, or fails with an ActionPipelineError (too many at once,
    // thrown at once) or an ActionExecutionError. Called on the main thread; the work runs
    // elsewhere and keeps its own limits. Once `token` is cancelled the answer is no longer
    // wanted.
    virtual Future<ActionExecutionResult> resolveAction(const ContextualAction& action,
                                                        const CancellationToken& token) = 0;
    // Every fresh answer (not those from the cache), delivered on the main loop.
    virtual Stream<ActionExecutionResult> actionsExecuted() const = 0;
    // Every failed resolution, delivered on the main loop.
    virtual Stream<ActionExecutionError> actionFailures() const = 0;
};

}  // namespace velko::coaching
