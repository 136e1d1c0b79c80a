/*
 * Runs each click on a contextual action as a race on the main loop. executeAction announces the
 * start and fetches context, startRace asks the resolver and arms a deadline, and resolutionEnded
 * turns the outcome into publishAnswer's insight tip or, through raceFailed and
 * executeFallbackAction, a fixed coaching tip. Each click is a record in running_ under a fresh
 * id, from executeAction until resolutionEnded extracts it or endAccount clears it. Click steps
 * are guarded by clicks_, whose renewal in endAccount drops every pending one; the resolver's
 * subscriptions are guarded by lifetime_ and outlive a sign-out.
 */
#include "panel/ActionExecutionController.h"

#include "overlay/OverlayNotifications.h"
#include "platform/ErrorText.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

constexpr const char* kRapportText =
    "Focus on building rapport and understanding their needs. Ask thoughtful questions and listen "
    "actively to their responses.";

// A row of fallbackText. If any of `words` is found as a substring of the lower-cased action text,
// `text` is chosen. Rows are tried in order, so for "Ask to discuss pricing" the ask row wins over
// the discuss row.
struct KeywordFallback {
    std::vector<const char*> words;
    const char* text;
};

// clang-format off
const std::vector<KeywordFallback> kKeywordFallbacks{
    {{"ask", "learn"},
     "Consider asking open-ended questions to encourage them to share more details about their "
     "background and current situation."},
    {{"discuss", "explore"},
     "Try discussing their specific challenges and goals to better understand how you can help."},
    {{"collaboration", "partner"},
     "Focus on finding common ground and mutual benefits to build a foundation for potential "
     "collaboration."},
};
// clang-format on

constexpr const char* kListeningText =
    "Take a moment to actively listen and show genuine interest in what they're sharing. Ask "
    "follow-up questions that demonstrate you're engaged in the conversation.";

// Tells whether `error` holds an ActionPipelineError by rethrowing it and catching it. A match is
// copied into `holder`, so the returned pointer stays valid after the catch block; any other
// exception type gives null.
const ActionPipelineError* pipelineRefusal(const std::exception_ptr& error,
                                           std::optional<ActionPipelineError>& holder) {
    try {
        std::rethrow_exception(error);
    } catch (const ActionPipelineError& refusal) {
        holder = refusal;
        return &*holder;
    } catch (...) {
        return nullptr;
    }
}

std::string actionLines(const ContextualAction& action) {
    return "\"" + action.text + "\"...";
}

}  // namespace

// One click under way: its action, the source whose cancel stops the resolver, the deadline timer,
// and whether that deadline fired before the resolution ended.
struct ActionExecutionController::Execution {
    ContextualAction action;
    CancellationSource cancellation;
    TimerHandle deadline;
    bool timedOut = false;
};

ActionExecutionController::ActionExecutionController(Dependencies dependencies)
    : loop_(dependencies.loop),
      notifications_(dependencies.notifications),
      resolver_(dependencies.resolver),
      retrieval_(dependencies.retrieval) {
    // Without a resolver nothing is subscribed, and clicks take the offline path in executeAction.
    if (resolver_ == nullptr) return;
    executed_ = resolver_->actionsExecuted().subscribe(
        lifetime_.guard([](const ActionExecutionResult& result) {
            Log::print("[SmartPersistentPanel] Action executed via pipeline: " +
                       result.action.text);
        }));
    // Pipeline failures are routed to handleActionFailed, which turns them into a tip only while a
    // click is running.
    failures_ = resolver_->actionFailures().subscribe(
        lifetime_.guard([this](const ActionExecutionError& error) { handleActionFailed(error); }));
}

ActionExecutionController::~ActionExecutionController() {
    // Answers nobody will show any more need not be worked out.
    for (auto& [id, execution] : running_) execution->cancellation.cancel();
}

void ActionExecutionController::executeAction(const ContextualAction& action) {
    Log::line("🚀", "ACTION DEBUG", "Starting: " + actionLines(action));
    if (resolver_ == nullptr || retrieval_ == nullptr) {
        // No pipeline: the response panel still sees the start first, then the answer a failed
        // resolution gives, marked as an offline suggestion.
        loop_.post(clicks_.guard([this, action] {
            notifications_.post(overlay_notifications::actionExecutionStarted, action);
            raceFailed(action, std::make_exception_ptr(ActionPipelineError(
                                   ActionPipelineError::Kind::invalidConfiguration)));
        }));
        return;
    }
    const std::uint64_t id = nextId_++;
    running_.emplace(id, std::make_unique<Execution>(Execution{action, {}, {}, false}));
    // The start goes out before any of the work, so the response panel shows its waiting state
    // first.
    loop_.post(clicks_.guard([this, action] {
        notifications_.post(overlay_notifications::actionExecutionStarted, action);
        Log::line("📢", "ACTION DEBUG", "Posted ActionExecutionStarted notification");
    }));
    // Retrieval is a second posted task, queued behind the start notification; endAccount drops
    // both if it renews clicks_ before they run. The race starts only once the retrieval has
    // called back.
    loop_.post(clicks_.guard([this, id, text = action.text] {
        // The segments only feed the panel's retrieval statistics: the pipeline gathers its own.
        retrieval_->retrieveContextForAction(
            text, contextLimit, true,
            clicks_.guard([this, id](const ActionContextRetrieval::Segments& segments) {
                Log::line(
                    "🔍", "DEBUG",
                    "Retrieved " + std::to_string(segments.size()) + " conversation segments");
                startRace(id);
            }));
    }));
}

void ActionExecutionController::startRace(std::uint64_t id) {
    // The id is still in running_ here, because endAccount both clears running_ and renews
    // clicks_, which drops this guarded call.
    Execution& execution = *running_.at(id);
    Log::line("🎯", "DEBUG", "Calling actionPipeline.resolveAction...");
    Future<ActionExecutionResult> resolution;
    // A resolver that throws at once is turned into an already-failed future, so that failure also
    // goes through resolutionEnded with the deadline armed, as for any other click.
    try {
        resolution = resolver_->resolveAction(execution.action, execution.cancellation.token());
    } catch (...) {
        Promise<ActionExecutionResult> failed;
        failed.setError(std::current_exception());
        resolution = failed.future();
    }
    execution.deadline =
        loop_.scheduleOnce(seconds(executionTimeLimit), [this, id] { deadlinePassed(id); });
    // resolutionEnded is the one place a click ends; it reads either a result or an error out of
    // the future.
    resolution.then(loop_, clicks_.guard([this, id](const Future<ActionExecutionResult>& f) {
        resolutionEnded(id, f);
    }));
}

void ActionExecutionController::deadlinePassed(std::uint64_t id) {
    // The time limit decides the race; its fallback waits until the pipeline has stopped.
    Execution& execution = *running_.at(id);
    execution.timedOut = true;
    execution.cancellation.cancel();
}

void ActionExecutionController::resolutionEnded(std::uint64_t id,
                                                const Future<ActionExecutionResult>& resolution) {
    // Extracting removes the click from running_, while the node keeps its record alive until this
    // function returns, so `execution` stays valid through the answer or fallback.
    const auto node = running_.extract(id);
    const Execution& execution = *node.mapped();
    // Once the deadline has fired, the timeout fallback is shown even if the pipeline still
    // produced a result after being cancelled.
    if (execution.timedOut) {
        raceFailed(execution.action, std::make_exception_ptr(
                                         ActionPipelineError(ActionPipelineError::Kind::timeout)));
        return;
    }
    try {
        const ActionExecutionResult result = resolution.result();
        Log::line("🔍", "DEBUG",
                  "OpenAI response length: " +
                      std::to_string(Text::characterCount(result.response.content)) + " chars");
        publishAnswer(result);
    } catch (...) {
        raceFailed(execution.action, std::current_exception());
    }
}

void ActionExecutionController::publishAnswer(const ActionExecutionResult& result) {
    Log::line("🔍", "DEBUG", "Action execution completed successfully");
    // The cleaned answer becomes an insight tip tagged with answerSource and the context's
    // confidence. The notification goes out before onActionContext receives the context, both in
    // one posted task that endAccount drops.
    TipModel tip = TipModel::make(cleanAnswer(result.response.content, result.action),
                                  TipModel::TipType::insight, loop_.clock());
    tip.source = answerSource;
    tip.confidence = result.context.confidence;
    loop_.post(clicks_.guard([this, tip, context = result.context] {
        notifications_.post(overlay_notifications::actionResponseGenerated, tip);
        if (onActionContext) onActionContext(context);
        Log::line("✅", "DEBUG", "Posted ActionResponseGenerated notification");
        Log::line("✅", "SMART PANEL",
                  "Action executed with " + std::to_string(context.relevantSegments.size()) +
                      " context segments");
    }));
}

void ActionExecutionController::raceFailed(const ContextualAction& action,
                                           const std::exception_ptr& error) {
    Log::line("❌", "SMART PANEL", "Action execution failed: " + errorDescription(error));
    executeFallbackAction(action, error);
}

void ActionExecutionController::executeFallbackAction(const ContextualAction& action,
                                                      const std::exception_ptr& error) {
    Log::line("⚠️", "SMART PANEL", "Using fallback execution for: " + action.text);
    Log::line("⚠️", "SMART PANEL", "Error was: " + errorDescription(error));
    Log::line("⚠️", "ERROR DEBUG", "Error type: " + errorTypeName(error));
    Log::line("⚠️", "ERROR DEBUG", "Error description: " + errorDescription(error));
    std::optional<ActionPipelineError> holder;
    // A null result means the error is of another type; `holder` must stay alive for as long as
    // `refusal` is used.
    const ActionPipelineError* refusal = pipelineRefusal(error, holder);
    if (refusal) {
        Log::line("⚠️", "ERROR DEBUG", "ActionPipelineError: " + refusal->caseName());
        if (refusal->kind() == ActionPipelineError::Kind::timeout) {
            Log::line("⚠️", "ERROR DEBUG", "Action execution timed out after 30 seconds");
        }
    }
    // Any ActionPipelineError, including the timeout and invalidConfiguration ones raised in this
    // file, picks a keyword text; every other exception gets the rapport text.
    TipModel tip = TipModel::make(fallbackText(action, refusal != nullptr),
                                  TipModel::TipType::suggestion, loop_.clock());
    tip.source = fallbackSource;
    // Posted under clicks_, so endAccount drops a fallback that has not yet been shown.
    loop_.post(clicks_.guard(
        [this, tip] { notifications_.post(overlay_notifications::actionResponseGenerated, tip); }));
}

void ActionExecutionController::endAccount() {
    // Nothing of a click of the user who left reaches the screen: its answer, its fallback and
    // the failure that its cancellation brings are dropped.
    for (auto& [id, execution] : running_) execution->cancellation.cancel();
    // Clearing running_ and renewing clicks_ go together: the renewal drops the pending startRace
    // and resolutionEnded calls, which expect their id to be in running_.
    running_.clear();
    clicks_.renew();
}

void ActionExecutionController::handleActionFailed(const ActionExecutionError& error) {
    // Only a click of ours under way is failed by the pipeline; one dropped at a sign-out is not.
    if (running_.empty()) return;
    Log::print(std::string("[SmartPersistentPanel] Pipeline action failed: ") + error.what());
    // A failure, shown as one; it goes when the language model answers again.
    TipModel tip = TipModel::make(pipelineErrorText, TipModel::TipType::warning, loop_.clock());
    tip.source = pipelineErrorSource;
    tip.service = Service::languageModel;
    if (onPipelineFailureTip) onPipelineFailureTip(tip);
}

std::string ActionExecutionController::cleanAnswer(const std::string& answer,
                                                   const ContextualAction& answered) {
    std::string text = answer;
    // Every occurrence of the action's text is removed and the blanks trimmed. For action "Ask
    // about pricing" with icon "💬" and answer "Ask about pricing 💬 Start low", this gives "💬 Start
    // low", and the icon step below leaves "Start low".
    if (!answered.text.empty() && Text::contains(text, answered.text)) {
        text = Text::trimmed(Text::replacingAll(text, answered.text, ""));
    }
    if (!answered.icon.empty() && text.starts_with(answered.icon)) {
        // The icon is dropped by its characters, as many as it has, from the front.
        const auto icon = Text::characterCount(answered.icon);
        const auto characters = Text::characters(text);
        std::string rest;
        for (std::size_t i = icon; i < characters.size(); ++i) rest += characters[i];
        text = Text::trimmed(rest);
    }
    return text;
}

std::string ActionExecutionController::fallbackText(const ContextualAction& action,
                                                    bool pipelineRefusal) {
    // Refusals are matched by substring against the lower-cased text, and the listening text is
    // returned when no row matches.
    if (!pipelineRefusal) return kRapportText;
    const std::string lowered = Text::lowercased(action.text);
    for (const auto& row : kKeywordFallbacks) {
        for (const char* word : row.words) {
            if (Text::contains(lowered, word)) return row.text;
        }
    }
    return kListeningText;
}

// The summary is replaced only when the context has at least one segment and the two new lines
// differ from it. The phases are replaced as a whole only when the context has any participant or
// topic entry, so an empty context leaves both untouched.
void updateFromActionContext(const ActionContext& context, std::vector<std::string>& summary,
                             ConversationPhases& phases) {
    const auto& counts = context.contextSummary;
    if (counts.totalSegments >= 1) {
        std::vector<std::string> candidate{
            "Analyzed " + std::to_string(counts.totalSegments) + " conversation segments",
            "Active participants: " + std::to_string(counts.participantCount)};
        if (summary != candidate) summary = std::move(candidate);
    }
    ConversationPhases found;
    for (const auto& [speaker, segments] : context.participantContributions) {
        found["Participants"].push_back(speaker + " contributed " +
                                        std::to_string(segments.size()) + " segments");
    }
    for (const auto& [topic, segments] : context.topicDiscussions) {
        found["Topics Discussed"].push_back("Discussed " + topic + " (" +
                                            std::to_string(segments.size()) + " mentions)");
    }
    if (!found.empty()) phases = std::move(found);
}

// No tip, or a tip from any source other than fallbackSource, gets the context line.
std::string actionResponseFooter(const std::optional<TipModel>& tip) {
    if (tip && tip->source == ActionExecutionController::fallbackSource) {
        return "Offline suggestion: the AI could not answer this time";
    }
    return "Generated from conversation context";
}

}  // namespace velko
