#include "panel/SmartPanelState.h"

#include <utility>

#include "platform/Log.h"

namespace velko {

SmartPanelState::SmartPanelState(Dependencies deps)
    : deps_(std::move(deps)),
      model_(deps_.loop, [this] { personalization_.presentActions(); }),
      sizing_({deps_.loop, model_, deps_.windows, deps_.viewModel, deps_.bindings}),
      objections_({deps_.loop, deps_.notifications, model_, sizing_, deps_.viewModel,
                   deps_.services.objections}),
      flow_({deps_.loop, deps_.notifications, model_, sizing_, deps_.windows, deps_.viewModel,
             objections_, deps_.services.conversationSummary,
             deps_.services.receiveContextualActions}),
      stageRow_({deps_.loop, deps_.notifications, model_, sizing_}),
      personalization_({deps_.loop, model_, deps_.services.tracker, deps_.services.personalization,
                        deps_.services.transcript}),
      serviceStatus_({deps_.loop, deps_.notifications, model_, sizing_, deps_.windows}),
      later_(deps_.loop) {}

// MARK: appearance

void SmartPanelState::handlePanelAppear() {
    if (ended_) return;
    setupIntegrationsOnce();
    stageRow_.setupStageDetectionObservers();
    Log::line("🎯", "UNIFIED FLOW", "Continuous conversation will use unified panel flow");
}

void SmartPanelState::setupIntegrationsOnce() {
    if (observersSetup_) return;
    connectToConversation();
    observersSetup_ = true;
    if (!fields().hasActiveConversation) {
        later_.after(seconds(0.6),
                     [this] { update([](auto& f) { f.isTextFieldFocused = true; }); });
    }
    update([](auto& f) { f.panelOpacity = 1; });
}

void SmartPanelState::connectToConversation() {
    if (ended_ || std::exchange(connected_, true)) return;
    // For the life of the state rather than of one showing of the panel: a panel that is hidden
    // while its response panel closes still gets its window back, the recording start that
    // first shows the panel is heard although the panel is not on screen yet when it comes, and
    // so is a tip that first shows it (an error, a test key's outcome).
    listenForTips();
    flow_.setupConversationFlowObservers();
    objections_.setupObjectionDetectionEngineIntegration();
    objections_.setupObjectionIntegrationManagerIntegration();
    flow_.setupSingleSourceContextSystem();
    personalization_.setupPersonalizedCoaching();
    serviceStatus_.setupServiceStatusObservers();
}

void SmartPanelState::listenForTips() {
    deps_.viewModel.startListeningForTips();
    // The published tip answers its present value at once; only changes re-size the panel.
    tipSeen_ = false;
    tipSubscription_ = deps_.viewModel.currentTip.subscribe([this](const auto& tip) {
        if (!std::exchange(tipSeen_, true)) return;
        flow_.handleCurrentTipChange(tip);
    });
}

void SmartPanelState::end() {
    ended_ = true;
    tipSubscription_.reset();
    later_.cancelAll();
    flow_.end();
    objections_.end();
    stageRow_.end();
    personalization_.end();
    serviceStatus_.end();
    sizing_.end();
}

// MARK: header toggles

void SmartPanelState::toggleSummary() {
    update([](auto& f) { f.showSummary = !f.showSummary; });
    later_.after(seconds(0.1), [this] { recalculatePanelHeight(); });
}

void SmartPanelState::toggleTranscript() {
    if (fields().showTranscript) {
        update([](auto& f) { f.showTranscript = false; });
        return;
    }
    update([](auto& f) { f.isLoadingTranscript = true; });
    if (loadTranscript) later_.nextTurn([this] { loadTranscript(); });
}

}  // namespace velko
