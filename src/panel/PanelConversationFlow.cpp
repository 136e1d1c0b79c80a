/*
 * Drives the smart panel's model through a live conversation. A recording start clears the
 * conversation fields and, half a second later, shows the listening line. Each batch of
 * context-store actions, or of conversation data passed in, is merged with the leading objection
 * actions and written as one model change with its summary, phases and metadata. A stop or pause
 * drops the analysing state. listening_ is the flag that the delayed placeholder, the analysing
 * flag and each batch all consult. Delayed and posted work goes through later_ and lifetime_, and
 * end() cancels it and sets ended_ so a batch already posted is dropped.
 */
#include "panel/PanelConversationFlow.h"

#include <algorithm>

#include "overlay/OverlayNotifications.h"
#include "panel/ConversationFlowRules.h"
#include "panel/SmartPanelTexts.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

// Each flow step's log line, under the unified-flow tag.
void flowLine(const std::string& text) {
    Log::line("🎙️", "UNIFIED FLOW", text);
}

}  // namespace

// later_ is built from deps_.loop, not deps.loop: deps has been moved from by then. deps_ is
// declared before later_, so it is already initialized.
PanelConversationFlow::PanelConversationFlow(Dependencies deps)
    : deps_(std::move(deps)), later_(deps_.loop) {}

// ended_ is what stops a batch already posted by receiveContextStoreActions. Clearing observers_
// stops the notifications, and cancelling later_ stops a pending placeholder, analysis or height
// step.
void PanelConversationFlow::end() {
    ended_ = true;
    listening_ = false;
    observers_.clear();
    later_.cancelAll();
}

void PanelConversationFlow::setupConversationFlowObservers() {
    auto& bus = deps_.notifications;
    auto& loop = deps_.loop;
    // The analysis request is handled one loop turn after the notification, not inside it; end()
    // cancels that turn if it has not run yet.
    observers_.push_back(
        bus.observe(overlay_notifications::startConversationAnalysis, loop,
                    [this] { later_.nextTurn([this] { handleStartConversationAnalysis(); }); }));
    observers_.push_back(bus.observe(overlay_notifications::smartPanelReturnToSingleMode, loop,
                                     [this] { deps_.sizing.returnToSinglePanelMode(); }));
}

void PanelConversationFlow::setupSingleSourceContextSystem() {
    Log::line("🎯", "SMART PANEL", "Setting up SINGLE source context system");
    auto& bus = deps_.notifications;
    auto& loop = deps_.loop;
    observers_.push_back(bus.observe(panel_notifications::microphoneRecordingStarted, loop,
                                     [this] { handleMicrophoneStarted(); }));
    // Done (a failed Listen, recognition that gave up, signing out) and Pause end the listening
    // the panel analyses; Resume takes it up again.
    observers_.push_back(bus.observe(panel_notifications::microphoneRecordingStopped, loop,
                                     [this] { listeningEnded(); }));
    observers_.push_back(bus.observe(overlay_notifications::stopConversationAnalysis, loop,
                                     [this] { listeningEnded(); }));
    // Resume only sets listening_ back: the panel is not cleared and no placeholder is scheduled,
    // so what it showed before the pause stays.
    observers_.push_back(
        bus.observe(overlay_notifications::listeningResumed, loop, [this] { listening_ = true; }));
    if (deps_.receiveContextualActions) {
        observers_.push_back(
            deps_.receiveContextualActions([this](const std::vector<ContextualAction>& actions) {
                receiveContextStoreActions(actions);
            }));
    }
    Log::line("✅", "SMART PANEL", "SINGLE source context system ready");
}

// A new tip stamps tipArrivedAt_, which handleStartConversationAnalysis compares with the panel's
// latest showing, and its height is recalculated 0.2 s later through later_. When the tip goes,
// the panel shrinks to its base size only if no actions are left.
void PanelConversationFlow::handleCurrentTipChange(const std::optional<TipModel>& tip) {
    if (tip) {
        tipArrivedAt_ = deps_.loop.clock().now();
        later_.after(seconds(0.2), [this] { deps_.sizing.recalculatePanelHeight(); });
    } else if (deps_.model.fields().dynamicActions.empty()) {
        deps_.sizing.contractToBaseSize();
    } else {
        // The actions stay: the panel loses only the tip's rows, now rather than at the next
        // analysis.
        deps_.sizing.recalculatePanelHeight();
    }
}

void PanelConversationFlow::handleMicrophoneStarted() {
    Log::line("🎙️", "UNIFIED PANEL", "Microphone started - initiating conversation flow");
    startUnifiedConversationFlow();
}

void PanelConversationFlow::listeningEnded() {
    listening_ = false;
    // Only a summary that is exactly the one listening line is cleared. {listeningLine} becomes
    // empty, while {listeningLine, "X"} or any analysis lines stay.
    deps_.model.update([](auto& f) {
        f.isAnalyzingConversation = false;
        // The listening line goes with the listening; what the analyses found stays.
        if (f.conversationSummary ==
            std::vector<std::string>{ConversationFlowRules::listeningLine}) {
            f.conversationSummary.clear();
        }
    });
    deps_.windows.setSmartPanelAnalyzing(false);
    deps_.sizing.recalculatePanelHeight();
}

void PanelConversationFlow::startUnifiedConversationFlow() {
    flowLine("Step 1: Initiating placeholder state");
    listening_ = true;
    // Objections are forgotten first so the objection actions that would lead the next batch are
    // not the last conversation's.
    deps_.objections.forgetObjections();
    deps_.model.update([](auto& f) {
        f.dynamicActions.clear();
        f.conversationSummary.clear();
        f.conversationPhases.clear();
        // Names heard in an earlier conversation, maybe another user's, are not this one's.
        f.conversationParticipants.clear();
        f.hasActiveConversation = true;
        // Analysing stays off here; showListeningPlaceholder turns it on half a second later if
        // listening still holds and no tip shows.
        f.isAnalyzingConversation = false;
    });
    deps_.windows.setSmartPanelAnalyzing(false);
    deps_.sizing.recalculatePanelHeight();
    startConversationListening();
}

void PanelConversationFlow::startConversationListening() {
    flowLine("Step 2: Starting conversation listening");
    // Delayed through later_, so end() cancels it; a stop or pause within the half second makes it
    // return early through listening_.
    later_.after(seconds(0.5), [this] { showListeningPlaceholder(); });
}

void PanelConversationFlow::showListeningPlaceholder() {
    // Nothing shows if listening stopped or paused during the delay, or if a tip is showing by
    // then.
    if (!listening_ || deps_.viewModel.currentTip.get()) return;
    deps_.model.update([](auto& f) { f.isAnalyzingConversation = true; });
    deps_.windows.setSmartPanelAnalyzing(true);
    deps_.model.update([](auto& f) {
        f.conversationSummary = {std::string(ConversationFlowRules::listeningLine)};
    });
    // Room for the line now: the first analysis is seconds away.
    deps_.sizing.recalculatePanelHeight();
}

void PanelConversationFlow::handleStartConversationAnalysis() {
    // A tip is cleared only if it was stamped strictly before the panel's latest showing; a tip
    // stamped at or after that time stays.
    if (deps_.viewModel.currentTip.get() && tipArrivedAt_ < deps_.windows.smartPanelShownAt()) {
        deps_.viewModel.clearCurrentTip();
    }
    // Any showing of the panel asks for the analysis: only a Listen under way gives one.
    deps_.model.update([this](auto& f) { f.isAnalyzingConversation = listening_; });
    deps_.windows.setSmartPanelAnalyzing(listening_);
    // Set whether or not a Listen runs, unlike the analysing flag above.
    deps_.model.update([](auto& f) { f.hasActiveConversation = true; });
}

void PanelConversationFlow::receiveContextStoreActions(std::vector<ContextualAction> actions) {
    // The batch may come from any thread: it is moved into a call posted to the main loop, and
    // lifetime_'s guard keeps that call from running once this object is gone.
    deps_.loop.post(lifetime_.guard([this, actions = std::move(actions)] {
        if (ended_) return;  // handed on before the panel ended
        Log::line("⚡", "UNIFIED FLOW",
                  "Received " + std::to_string(actions.size()) + " actions from context store");
        // The store's summary is read when the posted call runs, not when the batch was handed on.
        // Passing empty phases means a store batch sets the panel's phases to none.
        const auto lines = storeSummaryLines();
        applyBatch(actions, lines, {});
        Log::line("✅", "UNIFIED FLOW", "Successfully integrated actions into unified panel");
        logStoreSummary(lines);
    }));
}

void PanelConversationFlow::updateWithConversationData(
    const std::vector<ContextualAction>& actions, const std::vector<std::string>& summary,
    const std::map<std::string, std::vector<std::string>>& phases) {
    // An empty summary falls back to the store's summary text, with the caller's phases kept.
    if (summary.empty()) {
        const auto lines = storeSummaryLines();
        applyBatch(actions, lines, phases);
        logStoreSummary(lines);
        return;
    }
    // One line holding the no-activity marker makes the whole summary count as none. For example,
    // {"Topic A", "<marker> ..."} reaches applyBatch as no summary, so the summary lines empty and
    // analysing continues while listening.
    const bool noActivity = std::ranges::any_of(summary, [](const std::string& line) {
        return Text::contains(line, ConversationFlowRules::noActivityMarker);
    });
    applyBatch(actions, noActivity ? std::nullopt : std::optional(summary), phases);
    if (noActivity) flowLine("No activity in summary - keeping analyzing state");
}

// With no summary source the rules receive an empty string; what they return for it decides
// between lines and none.
std::optional<std::vector<std::string>> PanelConversationFlow::storeSummaryLines() const {
    return ConversationFlowRules::summaryLines(
        deps_.conversationSummary ? deps_.conversationSummary() : "");
}

void PanelConversationFlow::logStoreSummary(const std::optional<std::vector<std::string>>& lines) {
    if (lines) {
        flowLine("Updated with cached conversation summary: " + std::to_string(lines->size()) +
                 " items");
    } else {
        flowLine("No activity detected - keeping analyzing state");
    }
}

void PanelConversationFlow::applyBatch(
    const std::vector<ContextualAction>& actions,
    const std::optional<std::vector<std::string>>& summary,
    const std::map<std::string, std::vector<std::string>>& phases) {
    flowLine("Step 3: Updating with real conversation data");
    flowLine("Received " + std::to_string(actions.size()) + " actions to update:");
    smart_panel_texts::logActionLines(actions);
    // The window's analysing flag is turned off for every batch, before the model's own flag is
    // worked out below.
    deps_.windows.setSmartPanelAnalyzing(false);
    // A batch worked out before the current objection was heard does not push its actions down.
    auto shown = deps_.objections.withObjectionActionsLeading(actions);
    // Metadata is read from the incoming actions, not from the merged list, so objection actions
    // that lead it add no participants or topics.
    const auto found = ConversationFlowRules::metadataFromActions(actions);
    // One change for the whole batch, its summary in it: the panel lays it out and draws it once.
    // No summary lines: nothing was said lately, and the panel goes on analysing.
    deps_.model.update([&](auto& f) {
        f.dynamicActions = std::move(shown);
        f.conversationSummary = summary.value_or(std::vector<std::string>{});
        // Analysing holds only when the batch had no summary and listening_ is still set, so a
        // batch arriving after a stop leaves it off.
        f.isAnalyzingConversation = !summary && listening_;
        f.conversationPhases = phases;
        // Follows the incoming batch, not the merged list: an empty batch sets it false even when
        // objection actions lead.
        f.hasActiveConversation = !actions.empty();
        // Phases are assigned before applyMetadata, so a batch that brings its own non-empty
        // topics phase keeps it over topics found in the actions.
        applyMetadata(f, found);
    });
    flowLine("Updated dynamicActions with " +
             std::to_string(deps_.model.fields().dynamicActions.size()) + " actions");
    flowLine("Current dynamicActions state:");
    smart_panel_texts::logActionLines(deps_.model.fields().dynamicActions);
    logMetadata(found);
    deps_.sizing.recalculatePanelHeight();
    Log::line("✅", "UNIFIED FLOW",
              "Updated panel with " + std::to_string(actions.size()) + " actions");
}

void PanelConversationFlow::updateMetadataFromActions(
    const std::vector<ContextualAction>& actions) {
    // Only participants and topics can change here; actions, summary and analysing state are left
    // as they are.
    const auto found = ConversationFlowRules::metadataFromActions(actions);
    deps_.model.update([&](auto& f) { applyMetadata(f, found); });
    logMetadata(found);
}

void PanelConversationFlow::applyMetadata(SmartPanelFields& f,
                                          const ConversationFlowRules::Metadata& found) {
    // Participants are replaced only when the actions name some; finding none keeps the current
    // ones.
    if (!found.participants.empty()) f.conversationParticipants = found.participants;
    // A non-empty topics phase is kept as it stands.
    const auto phase = f.conversationPhases.find(ConversationFlowRules::discussionTopicsPhase);
    if (found.topics.empty() || (phase != f.conversationPhases.end() && !phase->second.empty())) {
        return;
    }
    // Topics are cut to the first maxTopics in their found order; if fewer are found, all are
    // kept.
    const auto kept = std::min(found.topics.size(), ConversationFlowRules::maxTopics);
    f.conversationPhases[ConversationFlowRules::discussionTopicsPhase].assign(
        found.topics.begin(), found.topics.begin() + static_cast<long>(kept));
}

void PanelConversationFlow::logMetadata(const ConversationFlowRules::Metadata& found) {
    Log::line("🎯", "SMART PANEL", "Updating conversation metadata from enterprise actions");
    Log::line("✅", "SMART PANEL",
              "Updated with enterprise metadata: " + std::to_string(found.participants.size()) +
                  " participants, " + std::to_string(found.topics.size()) + " topics");
}

}  // namespace velko
