#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "insight/Coaching.h"
#include "llm/GPTResponse.h"
#include "model/ConversationSegment.h"
#include "platform/Cancellation.h"
#include "platform/Future.h"
#include "platform/Stream.h"

namespace velko {

// What the action pipeline gathered to answer one action.
struct ActionContext {
    struct Summary {
        int totalSegments = 0;
        int participantCount = 0;
    };
    std::vector<ConversationSegment> relevantSegments;
    // The relevant segments by speaker label and by topic.
    std::map<std::string, std::vector<ConversationSegment>> participantContributions;
    std::map<std::string, std::vector<ConversationSegment>> topicDiscussions;
    Summary contextSummary;
    float confidence = 0;
};

// The answer to one clicked action. `action` is the one the result was made for: for a cached
// result, an earlier action of the same text and type.
struct ActionExecutionResult {
    ContextualAction action;
    ActionContext context;
    GPTResponse response;
};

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

// Any other failure of a resolution, the pipeline's own time-out included.
class ActionExecutionError : public std::runtime_error {
public:
    explicit ActionExecutionError(const std::string& underlying)
        : std::runtime_error("Action execution failed: " + underlying) {}
};

// The action pipeline, as the smart panel asks it for an answer.
class ActionResolver {
public:
    virtual ~ActionResolver() = default;

    // Answers `action`, fresh or cached, or fails with an ActionPipelineError (too many at once)
    // or an ActionExecutionError. Called on the main thread; the work runs elsewhere and keeps
    // its own limits. Once `token` is cancelled the answer is no longer wanted.
    virtual Future<ActionExecutionResult> resolveAction(const ContextualAction& action,
                                                        const CancellationToken& token) = 0;
    // Every failed resolution, delivered on the main loop.
    virtual Stream<ActionExecutionError> actionFailures() const = 0;
};

}  // namespace velko
