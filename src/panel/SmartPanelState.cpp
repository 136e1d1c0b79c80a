#include "panel/SmartPanelState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "analysis/stages/StageNotifications.h"
#include "overlay/OverlayNotifications.h"
#include "panel/ConversationFlowRules.h"
#include "panel/ListeningOverlay.h"
#include "panel/SmartPanelTexts.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

void stageLine(const std::string& text) {
    Log::line("🎭", "SMART PANEL", text);
}

void sizingLine(const std::string& text) {
    Log::line("🎯", "SMART PANEL", text);
}

std::string decimal(double value, const char* format) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

SmartPanelState::SmartPanelState(Dependencies deps)
    : deps_(std::move(deps)), changed_(deps_.loop), later_(deps_.loop) {}

void SmartPanelState::update(const std::function<void(SmartPanelFields&)>& change) {
    change(fields_);
    presentActions();
    notifyChanged();
}

// MARK: appearance

void SmartPanelState::handlePanelAppear() {
    setupIntegrationsOnce();
    setupStageDetectionObservers();
    Log::line("🎯", "UNIFIED FLOW", "Continuous conversation will use unified panel flow");
}

void SmartPanelState::setupIntegrationsOnce() {
    if (observersSetup_) return;
    deps_.viewModel.startListeningForTips();
    // The published tip answers its present value at once; only changes re-size the panel.
    tipSeen_ = false;
    tipSubscription_ = deps_.viewModel.currentTip.subscribe([this](const auto& tip) {
        if (!std::exchange(tipSeen_, true)) return;
        handleCurrentTipChange(tip);
    });
    connectToConversation();
    observersSetup_ = true;
    fields_.panelOpacity = 1;
    if (!fields_.hasActiveConversation) {
        later_.after(seconds(0.6),
                     [this] { update([](auto& f) { f.isTextFieldFocused = true; }); });
    }
    notifyChanged();
}

void SmartPanelState::connectToConversation() {
    if (std::exchange(connected_, true)) return;
    // For the life of the state rather than of one showing of the panel: a panel that is hidden
    // while its response panel closes still gets its window back, and the recording start that
    // first shows the panel is heard although the panel is not on screen yet when it comes.
    setupConversationFlowObservers();
    setupObjectionDetectionEngineIntegration();
    setupObjectionIntegrationManagerIntegration();
    setupSingleSourceContextSystem();
    setupPersonalizedCoaching();
    setupServiceStatusObservers();
}

void SmartPanelState::setupServiceStatusObservers() {
    auto& bus = deps_.notifications;
    integrationObservers_.push_back(
        bus.observe<Service>(ServiceNotifications::serviceUnavailable, deps_.loop,
                             [this](const Service& service) { serviceChanged(service, false); }));
    integrationObservers_.push_back(
        bus.observe<Service>(ServiceNotifications::serviceRestored, deps_.loop,
                             [this](const Service& service) { serviceChanged(service, true); }));
}

void SmartPanelState::serviceChanged(Service service, bool available) {
    if (service == Service::soundServer) return;  // its error tip says it
    update([service, available](SmartPanelFields& f) {
        (service == Service::conversationMemory ? f.memoryOffline : f.aiUnavailable) = !available;
    });
    // A hidden panel is sized when it shows; its window is not brought out for a status line.
    if (deps_.windows.isSmartPanelActive()) recalculatePanelHeight();
}

void SmartPanelState::setupConversationFlowObservers() {
    namespace names = overlay_notifications;
    auto& bus = deps_.notifications;
    auto& loop = deps_.loop;
    integrationObservers_.push_back(bus.observe(names::startConversationAnalysis, loop, [this] {
        later_.nextTurn([this] { handleStartConversationAnalysis(); });
    }));
    integrationObservers_.push_back(bus.observe(names::smartPanelReturnToSingleMode, loop,
                                                [this] { returnToSinglePanelMode(); }));
}

void SmartPanelState::setupSingleSourceContextSystem() {
    Log::line("🎯", "SMART PANEL", "Setting up SINGLE source context system");
    integrationObservers_.push_back(
        deps_.notifications.observe(overlay_notifications::microphoneRecordingStarted, deps_.loop,
                                    [this] { handleMicrophoneStarted(); }));
    if (deps_.services.receiveContextualActions) {
        integrationObservers_.push_back(deps_.services.receiveContextualActions(
            [this](const std::vector<ContextualAction>& actions) {
                receiveContextStoreActions(actions);
            }));
    }
    Log::line("✅", "SMART PANEL", "SINGLE source context system ready");
}

void SmartPanelState::setupStageDetectionObservers() {
    stageLine("Setting up stage detection observers");
    // Replaced, never added to: however often the panel appears, each notification is handled
    // once.
    using Names = stages::StageNotifications;
    auto& bus = deps_.notifications;
    auto& loop = deps_.loop;
    stageObservers_.clear();
    stageObservers_.push_back(bus.observe<StageTransition>(
        Names::conversationStageChanged, loop,
        [this](const StageTransition& transition) { handleStageTransition(transition); }));
    stageObservers_.push_back(bus.observe(overlay_notifications::smartPanelStopAnalyzing, loop,
                                          [this] { stopAnalyzing(); }));
}

void SmartPanelState::windowReturnedToBaseSize() {
    update([](auto& f) {
        f.panelWidth = baseWidth;
        f.panelHeight = baseHeight;
        f.isExpanded = false;
    });
}

void SmartPanelState::handleCurrentTipChange(const std::optional<TipModel>& tip) {
    if (tip) {
        tipArrivedAt_ = deps_.loop.clock().now();
        later_.after(seconds(0.2), [this] { recalculatePanelHeight(); });
    } else if (fields_.dynamicActions.empty()) {
        contractToBaseSize();
    }
}

// MARK: sizing

double SmartPanelState::calculateContentHeight() const {
    double height = estimateBase;
    if (const auto tip = deps_.viewModel.currentTip.get()) {
        const auto characters = static_cast<int>(Text::characterCount(tip->text));
        const int lines = std::max(1, characters / charactersPerTipLine);
        height += lines * tipLineHeight + tipBlockOverhead;
    }
    const auto& f = fields_;
    if (!f.conversationSummary.empty() && f.showSummary) {
        height +=
            static_cast<double>(f.conversationSummary.size()) * summaryItemHeight + blockOverhead;
    }
    for (const auto& [phase, items] : f.conversationPhases) {
        height += static_cast<double>(items.size()) * phaseItemHeight + blockOverhead;
    }
    if (!f.dynamicActions.empty()) {
        height += static_cast<double>(f.dynamicActions.size()) * actionHeight + blockOverhead;
    }
    height += ((f.memoryOffline ? 1 : 0) + (f.aiUnavailable ? 1 : 0)) * statusLineHeight;
    return height + closingAllowance;
}

void SmartPanelState::recalculatePanelHeight() {
    resize(std::clamp(calculateContentHeight() + chrome, minimumHeight, maximumHeight),
           Apply::whenChanged);
}

void SmartPanelState::resize(double target, Apply apply) {
    if (apply == Apply::whenChanged && std::abs(target - fields_.panelHeight) <= smallestChange) {
        return;
    }
    expandPanelSmoothly(target);
}

void SmartPanelState::expandPanelSmoothly(double height) {
    sizingLine("Expanding smoothly to height: " + decimal(height, "%.1f"));
    const char* skipped = nullptr;
    if (deps_.bindings.showSpotlightSearch()) {
        skipped = "SpotlightSearchView active: skipping window repositioning";
    } else if (deps_.bindings.showActionResponse()) {
        skipped = "Dual-panel mode: skipping window repositioning";
    }
    update([&](auto& f) {
        f.panelHeight = height;
        f.isExpanded = true;
        if (!skipped) f.panelWidth = expandedWidth;
    });
    if (skipped) {
        sizingLine(skipped);
        return;
    }
    deps_.windows.expandOverlay(fields_.panelWidth, fields_.panelHeight);
}

void SmartPanelState::contractToBaseSize() {
    if (!fields_.isExpanded) return;
    sizingLine("Contracting to base size");
    windowReturnedToBaseSize();
    deps_.windows.expandOverlay(baseWidth, baseHeight);
}

void SmartPanelState::returnToSinglePanelMode() {
    sizingLine("Returning to single-panel mode");
    // A recalculation alone leaves the window at the response panel's 950 x 500 whenever the
    // content has not changed by more than 5 points meanwhile: the panel's size is applied again.
    later_.after(seconds(0.1), [this] {
        if (fields_.isExpanded) {
            resize(std::clamp(calculateContentHeight() + chrome, minimumHeight, maximumHeight),
                   Apply::always);
        } else if (!deps_.bindings.showSpotlightSearch() && !deps_.bindings.showActionResponse()) {
            deps_.windows.expandOverlay(fields_.panelWidth, fields_.panelHeight);
        }
    });
}

// MARK: stage

void SmartPanelState::handleStageTransition(const StageTransition& transition) {
    stageLine("Handling stage transition: " + caseName(transition.from) + " → " +
              caseName(transition.to));
    update([&](auto& f) {
        f.currentStage = transition.to;
        f.stageConfidence = transition.confidence;
        f.stageTransitionIndicator = smart_panel_texts::stageTransitionText(transition.to);
        f.showStageTransition = true;
    });
    // Never cancelled: a second change within 3 s is hidden with the first one's banner.
    later_.after(bannerDuration,
                 [this] { update([](auto& f) { f.showStageTransition = false; }); });
    recalculatePanelHeight();
}

void SmartPanelState::stopAnalyzing() {
    update([](auto& f) { f.isAnalyzingConversation = false; });
}

// MARK: unified conversation flow

namespace {

void flowLine(const std::string& text) {
    Log::line("🎙️", "UNIFIED FLOW", text);
}

}  // namespace

void SmartPanelState::handleMicrophoneStarted() {
    Log::line("🎙️", "UNIFIED PANEL", "Microphone started - initiating conversation flow");
    startUnifiedConversationFlow();
}

void SmartPanelState::startUnifiedConversationFlow() {
    flowLine("Step 1: Initiating placeholder state");
    update([](auto& f) {
        f.dynamicActions.clear();
        f.conversationSummary.clear();
        f.conversationPhases.clear();
        f.currentObjection.reset();
        f.hasActiveConversation = true;
        f.isAnalyzingConversation = false;
    });
    deps_.windows.setSmartPanelAnalyzing(false);
    recalculatePanelHeight();
    startConversationListening();
}

void SmartPanelState::startConversationListening() {
    flowLine("Step 2: Starting conversation listening");
    later_.after(seconds(0.5), [this] { showListeningPlaceholder(); });
}

void SmartPanelState::showListeningPlaceholder() {
    if (deps_.viewModel.currentTip.get()) return;
    update([](auto& f) { f.isAnalyzingConversation = true; });
    deps_.windows.setSmartPanelAnalyzing(true);
    update([](auto& f) {
        f.conversationSummary = {std::string(ConversationFlowRules::listeningLine)};
    });
}

void SmartPanelState::handleStartConversationAnalysis() {
    if (deps_.viewModel.currentTip.get() && tipArrivedAt_ < deps_.windows.smartPanelShownAt()) {
        deps_.viewModel.clearCurrentTip();
    }
    update([](auto& f) { f.isAnalyzingConversation = true; });
    deps_.windows.setSmartPanelAnalyzing(true);
    update([](auto& f) { f.hasActiveConversation = true; });
}

void SmartPanelState::receiveContextStoreActions(std::vector<ContextualAction> actions) {
    deps_.loop.post(lifetime_.guard([this, actions = std::move(actions)] {
        Log::line("⚡", "UNIFIED FLOW",
                  "Received " + std::to_string(actions.size()) + " actions from context store");
        updateWithConversationData(actions, {}, {});
        Log::line("✅", "UNIFIED FLOW", "Successfully integrated actions into unified panel");
    }));
}

void SmartPanelState::updateWithConversationData(
    const std::vector<ContextualAction>& actions, const std::vector<std::string>& summary,
    const std::map<std::string, std::vector<std::string>>& phases) {
    flowLine("Step 3: Updating with real conversation data");
    flowLine("Received " + std::to_string(actions.size()) + " actions to update:");
    smart_panel_texts::logActionLines(actions);
    update([&](auto& f) { f.isAnalyzingConversation = false; });
    deps_.windows.setSmartPanelAnalyzing(false);
    update([&](auto& f) { f.dynamicActions = actions; });
    flowLine("Updated dynamicActions with " + std::to_string(fields_.dynamicActions.size()) +
             " actions");
    flowLine("Current dynamicActions state:");
    smart_panel_texts::logActionLines(fields_.dynamicActions);

    if (summary.empty()) {
        // Read now, applied once this batch is in.
        std::string text =
            deps_.services.conversationSummary ? deps_.services.conversationSummary() : "";
        later_.nextTurn([this, text = std::move(text)] { applyCachedConversationSummary(text); });
    } else if (std::ranges::any_of(summary, [](const std::string& line) {
                   return Text::contains(line, ConversationFlowRules::noActivityMarker);
               })) {
        update([](auto& f) {
            f.conversationSummary.clear();
            f.isAnalyzingConversation = true;
        });
        flowLine("No activity in summary - keeping analyzing state");
    } else {
        update([&](auto& f) {
            f.conversationSummary = summary;
            f.isAnalyzingConversation = false;
        });
    }
    update([&](auto& f) {
        f.conversationPhases = phases;
        f.hasActiveConversation = !actions.empty();
    });
    updateMetadataFromActions(actions);
    recalculatePanelHeight();
    Log::line("✅", "UNIFIED FLOW",
              "Updated panel with " + std::to_string(actions.size()) + " actions");
}

void SmartPanelState::applyCachedConversationSummary(const std::string& summaryText) {
    const auto lines = ConversationFlowRules::summaryLines(summaryText);
    if (!lines) {
        update([](auto& f) {
            f.conversationSummary.clear();
            f.isAnalyzingConversation = true;
        });
        flowLine("No activity detected - keeping analyzing state");
        return;
    }
    update([&](auto& f) {
        f.conversationSummary = *lines;
        f.isAnalyzingConversation = false;
    });
    flowLine("Updated with cached conversation summary: " + std::to_string(lines->size()) +
             " items");
    // The batch sized the panel before these lines were in: without this they would be cut off
    // until the next batch.
    recalculatePanelHeight();
}

void SmartPanelState::updateMetadataFromActions(const std::vector<ContextualAction>& actions) {
    Log::line("🎯", "SMART PANEL", "Updating conversation metadata from enterprise actions");
    const auto found = ConversationFlowRules::metadataFromActions(actions);
    update([&](auto& f) {
        if (!found.participants.empty()) f.conversationParticipants = found.participants;
        // A non-empty topics phase is kept as it stands.
        const auto phase = f.conversationPhases.find(ConversationFlowRules::discussionTopicsPhase);
        if (found.topics.empty() ||
            (phase != f.conversationPhases.end() && !phase->second.empty())) {
            return;
        }
        const auto kept = std::min(found.topics.size(), ConversationFlowRules::maxTopics);
        f.conversationPhases[ConversationFlowRules::discussionTopicsPhase].assign(
            found.topics.begin(), found.topics.begin() + static_cast<long>(kept));
    });
    Log::line("✅", "SMART PANEL",
              "Updated with enterprise metadata: " + std::to_string(found.participants.size()) +
                  " participants, " + std::to_string(found.topics.size()) + " topics");
}

// MARK: header toggles

void SmartPanelState::toggleSummary() {
    update([](auto& f) { f.showSummary = !f.showSummary; });
    later_.after(seconds(0.1), [this] { recalculatePanelHeight(); });
}

void SmartPanelState::toggleTranscript() {
    if (fields_.showTranscript) {
        update([](auto& f) { f.showTranscript = false; });
        return;
    }
    update([](auto& f) { f.isLoadingTranscript = true; });
    if (loadTranscript) later_.nextTurn([this] { loadTranscript(); });
}

}  // namespace velko
