#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coaching/ActionResolver.h"
#include "model/TipModel.h"
#include "panel/ActionContextRetrieval.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"

namespace velko {

// The action pipeline's records, as the smart panel names them.
using coaching::ActionContext;
using coaching::ActionExecutionError;
using coaching::ActionExecutionResult;
using coaching::ActionPipelineError;
using coaching::ActionResolver;

// The smart panel's summary phases: phase name to its lines.
using ConversationPhases = std::map<std::string, std::vector<std::string>>;

// A click on a contextual action, from the smart panel's side: announces the start, fetches the
// action's context, races the action pipeline against 30 seconds and announces the answer, or a
// fixed coaching text when there is none, as a tip for the action response panel. Every click
// gets exactly one answer or fallback, once the pipeline has stopped.
//
// Main thread. The peers must outlive it; nothing of it runs once it is gone.
class ActionExecutionController {
public:
    struct Dependencies {
        MainLoop& loop;
        NotificationCenter& notifications;
        // The action pipeline and the context it is given; while there is no pipeline every
        // click is answered at once with the coaching text of an unconfigured one.
        ActionResolver* resolver = nullptr;
        ActionContextRetrieval* retrieval = nullptr;
    };

    static constexpr double executionTimeLimit = 30.0;
    static constexpr std::size_t contextLimit = 5;
    static constexpr const char* answerSource = "Contextual AI";
    static constexpr const char* fallbackSource = "Smart Coaching";
    static constexpr const char* pipelineErrorSource = "Pipeline Error";
    static constexpr const char* pipelineErrorText =
        "Unable to process that request. Please try again.";

    explicit ActionExecutionController(Dependencies dependencies);
    ~ActionExecutionController();
    ActionExecutionController(const ActionExecutionController&) = delete;
    ActionExecutionController& operator=(const ActionExecutionController&) = delete;

    // After a successful answer: the context the pipeline gathered, for the panel's summary and
    // phases (see updateFromActionContext).
    std::function<void(const ActionContext&)> onActionContext;
    // The tip for the smart panel's own answer area when the pipeline reports a failure.
    std::function<void(const TipModel&)> onPipelineFailureTip;

    // Runs one click; returns at once.
    void executeAction(const ContextualAction& action);
    // Announces the fixed coaching text for an attempt that ended in `error`.
    void executeFallbackAction(const ContextualAction& action, const std::exception_ptr& error);
    // A failure the pipeline announced.
    void handleActionFailed(const ActionExecutionError& error);

    // The user left: the clicks still running are cancelled and their answers dropped.
    void endAccount();

    // Clicks still waiting for their answer.
    std::size_t runningCount() const { return running_.size(); }

    // The model's answer without the action's own words and icon echoed back.
    static std::string cleanAnswer(const std::string& answer, const ContextualAction& answered);
    // The coaching text for a failed action: by its words for the pipeline's refusals and the
    // panel's time limit, the rapport text for everything else.
    static std::string fallbackText(const ContextualAction& action, bool pipelineRefusal);

private:
    struct Execution;

    void startRace(std::uint64_t id);
    void deadlinePassed(std::uint64_t id);
    void resolutionEnded(std::uint64_t id, const Future<ActionExecutionResult>& resolution);
    void publishAnswer(const ActionExecutionResult& result);
    void raceFailed(const ContextualAction& action, const std::exception_ptr& error);

    MainLoop& loop_;
    NotificationCenter& notifications_;
    ActionResolver* resolver_;
    ActionContextRetrieval* retrieval_;
    std::map<std::uint64_t, std::unique_ptr<Execution>> running_;
    std::uint64_t nextId_ = 0;
    Subscription executed_;
    Subscription failures_;
    Lifetime lifetime_;
    // The steps of the signed-in user's clicks, which end when the user leaves.
    Lifetime clicks_;
};

// The panel's summary lines and phases after a successful action: two counting lines when the
// context has segments, and the "Participants" and "Topics Discussed" phases, which replace all
// others, when it has any.
void updateFromActionContext(const ActionContext& context, std::vector<std::string>& summary,
                             ConversationPhases& phases);

// The line under an answer in the action response panel: says so when the text shown is one of
// the fixed coaching texts rather than the model's answer.
std::string actionResponseFooter(const std::optional<TipModel>& tip);

}  // namespace velko
