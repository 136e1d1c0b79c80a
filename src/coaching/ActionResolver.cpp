/*
 * Builds the messages and case names of the two pipeline error types from their kinds.
 * ActionPipelineError has one fixed message per kind. ActionExecutionError appends the underlying
 * error's description for executionFailed and uses fixed text, with no underlying error, for its
 * other kinds.
 */
#include "coaching/ActionResolver.h"

namespace velko::coaching {
namespace {

const char* describe(ActionPipelineError::Kind kind) {
    switch (kind) {
        case ActionPipelineError::Kind::tooManyConcurrentActions:
            return "Too many actions being processed concurrently";
        case ActionPipelineError::Kind::timeout: return "Action execution timed out";
        case ActionPipelineError::Kind::invalidConfiguration:
            return "Invalid pipeline configuration";
    }
    // Reached only by a value outside the enum, which reads as invalidConfiguration.
    return "Invalid pipeline configuration";
}

// Only executionFailed uses `underlying`: a description "boom" gives "Action execution failed:
// boom".
std::string describe(ActionExecutionError::Kind kind, const std::string& underlying) {
    switch (kind) {
        case ActionExecutionError::Kind::executionFailed:
            return "Action execution failed: " + underlying;
        case ActionExecutionError::Kind::missingParticipant:
            return "Could not identify participant from action";
        case ActionExecutionError::Kind::missingTopic:
            return "Could not identify topic from action";
        case ActionExecutionError::Kind::insufficientContext:
            return "Insufficient conversation context for action";
    }
    return "Action execution failed: " + underlying;
}

}  // namespace

ActionPipelineError::ActionPipelineError(Kind kind)
    : std::runtime_error(describe(kind)), kind_(kind) {}

std::string ActionPipelineError::caseName() const {
    switch (kind_) {
        case Kind::tooManyConcurrentActions: return "tooManyConcurrentActions";
        case Kind::timeout: return "timeout";
        case Kind::invalidConfiguration: return "invalidConfiguration";
    }
    // Same fallback for a value outside the enum.
    return "invalidConfiguration";
}

ActionExecutionError ActionExecutionError::executionFailed(std::exception_ptr underlying,
                                                           const std::string& description) {
    return ActionExecutionError(Kind::executionFailed, std::move(underlying), description);
}

// Delegates with a null exception and an empty description, so with executionFailed the message
// ends right after the colon.
ActionExecutionError::ActionExecutionError(Kind kind) : ActionExecutionError(kind, nullptr, "") {}

ActionExecutionError::ActionExecutionError(Kind kind, std::exception_ptr underlying,
                                           const std::string& description)
    : std::runtime_error(describe(kind, description)),
      kind_(kind),
      underlying_(std::move(underlying)) {}

}  // namespace velko::coaching
