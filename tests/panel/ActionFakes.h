#pragma once

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "panel/ActionContextRetrieval.h"
#include "panel/ActionExecutionController.h"
#include "platform/Subject.h"
#include "platform/TaskPool.h"
#include "platform/text/Uuid.h"

namespace velko::test {

inline ContextualAction action(
    std::string text, std::string icon = "🎯",
    ContextualAction::ActionType type = ContextualAction::ActionType::question) {
    return ContextualAction{Uuid::random(), std::move(icon), std::move(text), type};
}

// The texts of actions, in their order.
inline std::vector<std::string> actionTexts(const std::vector<ContextualAction>& actions) {
    std::vector<std::string> all;
    for (const auto& a : actions) all.push_back(a.text);
    return all;
}

inline ConversationSegment segment(std::string text) {
    ConversationSegment made;
    made.id = Uuid::random();
    made.text = std::move(text);
    return made;
}

// The conversation memory as the action context reads it: its answer takes `delay` on the clock
// of the test, as a vector-store round trip takes time.
class FakeActionContext final : public ActionContextSource {
public:
    explicit FakeActionContext(Clock& clock) : clock_(clock) {}

    std::vector<ConversationSegment> recentContextSegments(std::size_t limit) override {
        return answer("recent", limit);
    }
    std::vector<ConversationSegment> fastContext(const std::string& query,
                                                 std::size_t limit) override {
        return answer("fast:" + query, limit);
    }

    std::vector<ConversationSegment> stored{segment("We need this by March"),
                                            segment("Budget is fixed"), segment("Who signs off?")};
    Duration delay{};
    std::optional<std::string> failure;
    std::vector<std::string> asked;  // path and query, then the limit

private:
    std::vector<ConversationSegment> answer(const std::string& path, std::size_t limit) {
        asked.push_back(path + " " + std::to_string(limit));
        clock_.sleepFor(delay);
        if (failure) throw std::runtime_error(*failure);
        auto segments = stored;
        if (segments.size() > limit) segments.resize(limit);
        return segments;
    }
    Clock& clock_;
};

// The action pipeline: answers on a pool worker after `modelDelay` of the test's clock, with
// the limit of its own when it has one (failing then, and announcing the failure, as the
// pipeline does). A cancelled wait ends the work unless it ignores cancellation.
class ScriptedResolver final : public ActionResolver {
public:
    ScriptedResolver(MainLoop& loop, TaskPool& pool)
        : executed_(loop), failures_(loop), loop_(loop), pool_(pool) {}

    Future<ActionExecutionResult> resolveAction(const ContextualAction& clicked,
                                                const CancellationToken& token) override {
        ++calls;
        if (refusal) throw ActionPipelineError(*refusal);
        return pool_.run([this, clicked, token] {
            Clock& clock = loop_.clock();
            const Duration wait = ownLimit ? std::min(modelDelay, *ownLimit) : modelDelay;
            const bool finished =
                clock.sleepFor(wait, ignoresCancellation ? CancellationToken{} : token);
            if (!finished) throw CancelledError();
            if (ownLimit && modelDelay > *ownLimit) {
                const auto error = ActionExecutionError::executionFailed(
                    std::make_exception_ptr(
                        ActionPipelineError(ActionPipelineError::Kind::timeout)),
                    "Action execution timed out");
                failures_.send(error);
                throw error;
            }
            ActionExecutionResult result;
            result.action = clicked;
            result.response.content = answer;
            result.context = context;
            executed_.send(result);
            return result;
        });
    }
    Stream<ActionExecutionResult> actionsExecuted() const override { return executed_.stream(); }
    Stream<ActionExecutionError> actionFailures() const override { return failures_.stream(); }

    Duration modelDelay{};
    std::optional<Duration> ownLimit;
    bool ignoresCancellation = false;
    std::optional<ActionPipelineError::Kind> refusal;
    std::string answer = "An answer.";
    ActionContext context;
    std::atomic<int> calls{0};

private:
    Subject<ActionExecutionResult> executed_;
    Subject<ActionExecutionError> failures_;
    MainLoop& loop_;
    TaskPool& pool_;
};

}  // namespace velko::test
