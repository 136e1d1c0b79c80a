#include "panel/OverlayRootState.h"

#include <algorithm>
#include <any>
#include <map>
#include <utility>

#include "accounts/AccountNotifications.h"
#include "model/SettingKeys.h"
#include "overlay/OverlayNotifications.h"
#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

constexpr Size kQuestionPanelSize{720, 50};

const char* flag(bool value) {
    return value ? "true" : "false";
}

bool isQuestionPanelSource(const std::optional<std::string>& source) {
    return source && std::ranges::any_of(TipModel::questionPanelSources,
                                         [&](const char* s) { return *source == s; });
}

}  // namespace

OverlayRootState::OverlayRootState(Dependencies deps)
    : deps_(std::move(deps)),
      changed_(deps_.loop),
      viewModel_(deps_.notifications, deps_.loop),
      smartPanel_({deps_.loop, deps_.notifications, deps_.windows, viewModel_, *this,
                   deps_.defaults, deps_.services}),
      actions_({deps_.loop, deps_.notifications, deps_.services.actionResolver,
                deps_.services.actionContext}),
      transcript_(
          deps_.loop, deps_.services.transcript ? deps_.services.transcript
                                                : [] { return TranscriptPage::Segments{}; }),
      listening_({deps_.loop, deps_.notifications, deps_.defaults,
                  deps_.voiceQuestions ? *deps_.voiceQuestions : noScreen_}),
      later_(deps_.loop) {
    // The page's own state drives the panel's toggle text and which of its two faces shows.
    transcriptShown_.push_back(transcript_.showTranscript().subscribe(
        [this](bool shown) { smartPanel_.update([&](auto& f) { f.showTranscript = shown; }); }));
    transcriptShown_.push_back(transcript_.isLoadingTranscript().subscribe([this](bool loading) {
        smartPanel_.update([&](auto& f) { f.isLoadingTranscript = loading; });
    }));
    fields_.showWelcomeMessageView = deps_.defaults.boolValue(settings::showWelcomeMessage.key);
    actions_.onActionContext = [this](const ActionContext& context) {
        smartPanel_.update([&](SmartPanelFields& f) {
            updateFromActionContext(context, f.conversationSummary, f.conversationPhases);
        });
        // The panel grows with the answer's participants and topics; left at its old height
        // they would be squeezed into it.
        smartPanel_.recalculatePanelHeight();
    };
    actions_.onPipelineFailureTip = [this](const TipModel& tip) { viewModel_.addTip(tip); };
}

// MARK: presentation

bool OverlayRootState::isShowingPermissionPrompt() const {
    return deps_.permissions && deps_.permissions->isShowingPermissionPrompt().get();
}

OverlayRootState::Presentation OverlayRootState::presentation() const {
    const auto& f = fields_;
    if (isShowingPermissionPrompt() && deps_.permissions->currentPermissionTypeForPrompt().get()) {
        return Presentation::permissionPrompt;
    }
    if (f.showSpotlightSearch) return Presentation::questionPanel;
    if (f.showListeningOverlay) return Presentation::listeningOverlay;
    if (f.showSmartPanel) return Presentation::smartPanel;
    if (f.currentTip && f.isGeneralContentVisible) return Presentation::tipCard;
    if (f.showWelcomeMessageView && f.isGeneralContentVisible) return Presentation::welcomeCard;
    return Presentation::nothing;
}

double OverlayRootState::tipScale() const {
    // Stored by the settings as the size's number: small 0, medium 1, large 2. Medium when
    // there is none.
    const auto stored = deps_.defaults.value(settings::tipSize.key);
    switch (stored && stored->is_number_integer() ? stored->get<std::int64_t>() : 1) {
        case 0: return 0.8;
        case 2: return 1.2;
        default: return 1.0;
    }
}

void OverlayRootState::commit() {
    // A step that ends with the question panel closed (its own close restored what it covered
    // already) ends the cover; only within the step that opens it is it not yet shown.
    if (!fields_.showSpotlightSearch) covered_.reset();
    // Leaving Ask AI's answer view, whichever way, brings the conversation's sections back: the
    // panel takes their height now, as it does for any new content, rather than keeping the
    // answer view's until the call's next analysis.
    if (std::exchange(wasAskAIMode_, fields_.isAskAIMode) && !fields_.isAskAIMode) {
        smartPanel_.recalculatePanelHeight();
    }
    reactToActionResponseChanges();
    changed_.send();
}

void OverlayRootState::reactToActionResponseChanges() {
    const bool rowShown = presentation() == Presentation::smartPanel;
    const bool show = fields_.showActionResponsePanel;
    const auto& action = fields_.selectedActionForResponse;
    const std::optional<std::string> actionId =
        action ? std::optional<std::string>(action->id) : std::nullopt;
    if (rowShown && rowWasShown_) {
        if (show != seenActionResponse_) {
            Log::print(std::string("🎯 [WINDOW] showActionResponsePanel changed from ") +
                       flag(seenActionResponse_) + " to " + flag(show));
            later_.nextTurn([this, show] {
                if (show) {
                    deps_.windows.expandOverlay(dualPanelWidth, dualPanelHeight);
                } else {
                    deps_.notifications.post(overlay_notifications::smartPanelReturnToSingleMode);
                }
            });
        }
        if (actionId != seenActionId_) {
            Log::print(action
                           ? "🎯 [MAIN VIEW] selectedActionForResponse changed to: " + action->text
                           : std::string("🎯 [MAIN VIEW] selectedActionForResponse cleared"));
        }
    }
    rowWasShown_ = rowShown;
    seenActionResponse_ = show;
    seenActionId_ = actionId;
}

// MARK: modes

void OverlayRootState::showLightweightResultsPanel() {
    Log::line("🔍", "SPOTLIGHT", "Showing results panel (lightweight mode)");
    fields_.isAskAIMode = true;
    if (fields_.showSpotlightSearch) answeredSinceCovered_ = true;
    if (!callLive_) {
        // A live call's actions stay beside the answer: the call goes on under it.
        fields_.dynamicActions.clear();
        smartPanel_.update([](SmartPanelFields& f) { f.dynamicActions.clear(); });
    }
    fields_.showSmartPanel = true;
    deps_.windows.setSmartPanelActive(true);
    deps_.windows.setSmartPanelAnalyzing(false);
    deps_.windows.setOverlayInteractive(true);
    fields_.smartPanelOpacity = 1;
    commit();
}

void OverlayRootState::showFullAnalysisPanel() {
    fields_.isAskAIMode = false;
    if (!fields_.showSpotlightSearch) {
        resetPanelModes();
        fields_.showSmartPanel = true;
        deps_.windows.setSmartPanelActive(true);
        deps_.windows.showSmartPersistentPanel();
        // The window goes back to 450 x 140 on the next turn: so does the panel, and then the
        // panel sizes it for what it shows at once, 580 wide even when 140 points hold it.
        // Waiting for the next change of content would leave the panel's rows squeezed into
        // 140 points until the first analysis.
        later_.nextTurn([this] {
            smartPanel_.windowReturnedToBaseSize();
            smartPanel_.fitToContent();
        });
    } else {
        fields_.showSmartPanel = true;
        deps_.windows.setSmartPanelActive(true);
    }
    fields_.smartPanelOpacity = 1;
    commit();
}

void OverlayRootState::resetPanelModes() {
    auto& f = fields_;
    f.showSmartPanel = false;
    deps_.windows.setSmartPanelActive(false);
    f.showActionResponsePanel = false;
    deps_.windows.setActionResponsePanelActive(false);
    f.showWelcomeMessageView = false;
    f.isGeneralContentVisible = false;
    f.showSpotlightSearch = false;
    deps_.windows.setSpotlightSearchActive(false);
    deps_.windows.setSmartPanelAnalyzing(false);
    f.showListeningOverlay = false;
    f.smartPanelOpacity = 0;
    f.spotlightOpacity = 0;
    f.currentTip.reset();
}

void OverlayRootState::dismissTipCard() {
    fields_.isGeneralContentVisible = false;
    commit();
    later_.after(seconds(0.2), [this] {
        fields_.currentTip.reset();
        commit();
    });
}

void OverlayRootState::toggleSummary() {
    if (!fields_.isAskAIMode) {
        smartPanel_.toggleSummary();
        return;
    }
    smartPanel_.update([](SmartPanelFields& f) { f.showSummary = true; });
    leaveAskAIMode();
}

void OverlayRootState::leaveAskAIMode() {
    Log::line("🎯", "SMART PANEL", "Showing the live conversation again");
    fields_.isAskAIMode = false;
    commit();
}

void OverlayRootState::routeActionExecution(const ContextualAction& action) {
    const auto selectedText = [this] {
        return fields_.selectedActionForResponse ? fields_.selectedActionForResponse->text
                                                 : std::string("nil");
    };
    smartPanel_.trackSuggestion(action, coaching::SuggestionInteractionType::accepted);
    Log::print("🎯 [SMART PANEL] Executing action for separate panel system: " + action.text);
    Log::print(std::string("🎯 [SMART PANEL] Before binding change - showActionResponse: ") +
               flag(fields_.showActionResponsePanel));
    Log::print("🎯 [SMART PANEL] Before binding change - selectedAction: " + selectedText());
    fields_.selectedActionForResponse = action;
    fields_.showActionResponsePanel = true;
    deps_.windows.setActionResponsePanelActive(true);
    commit();
    Log::print(std::string("🎯 [SMART PANEL] After binding change - showActionResponse: ") +
               flag(fields_.showActionResponsePanel));
    Log::print("🎯 [SMART PANEL] After binding change - selectedAction: " + selectedText());
    Log::print("🎯 [DUAL PANEL] Action panel should now appear with action: " + action.text);
    actions_.executeAction(action);
}

void OverlayRootState::setShowActionResponse(bool show) {
    fields_.showActionResponsePanel = show;
    commit();
}

void OverlayRootState::setSelectedAction(std::optional<ContextualAction> action) {
    fields_.selectedActionForResponse = std::move(action);
    commit();
}

void OverlayRootState::setActionResponseOpacity(double opacity) {
    fields_.actionResponseOpacity = opacity;
    commit();
}

bool OverlayRootState::coversActionResponse() const {
    return covered_ && covered_->fields.showSmartPanel && covered_->fields.showActionResponsePanel;
}

// MARK: observers

void OverlayRootState::appear() {
    if (ended_) return;
    Log::print("🧪 [WELCOME VIEW] WelcomeOverlayView.onAppear() called");
    setupUnifiedNotificationObservers();
    smartPanel_.connectToConversation();
}

void OverlayRootState::end() {
    ended_ = true;
    smartPanel_.end();
    observers_.clear();
    subscriptions_.clear();
    later_.cancelAll();
}

template <class Payload, class Handler>
void OverlayRootState::observe(const Channel<Payload>& channel, Handler handler) {
    observers_.push_back(deps_.notifications.observe(
        channel, deps_.loop,
        [this, handler](const auto&... payload) { (this->*handler)(payload...); }));
}

void OverlayRootState::setupUnifiedNotificationObservers() {
    Log::print("🧪 [WELCOME VIEW] Setting up unified notification observers");
    observers_.clear();
    observe(panel_notifications::showSmartPanel, &OverlayRootState::handleSmartPanelRequest);
    observe(panel_notifications::displaySmartPanelTip, &OverlayRootState::routeTipToSmartPanel);
    observe(overlay_notifications::showSpotlightSearch,
            &OverlayRootState::handleSpotlightSearchRequest);
    observe(panel_notifications::hideSpotlightSearch, &OverlayRootState::hideSpotlightSearch);
    observe(overlay_notifications::showListeningOverlay,
            &OverlayRootState::handleShowListeningOverlay);
    observe(overlay_notifications::hideListeningOverlay,
            &OverlayRootState::handleHideListeningOverlay);
    observe(overlay_notifications::displayNewTip, &OverlayRootState::handleDisplayNewTip);
    observe(PermissionSetupCoordinator::displayPromptNotification,
            &OverlayRootState::handlePermissionPromptRequest);
    observe(overlay_notifications::dismissCurrentTip, &OverlayRootState::handleDismissRequest);
    observe(panel_notifications::hideSmartPanel, &OverlayRootState::handleHideSmartPanel);
    observe(contextualActionsUpdate, &OverlayRootState::handleContextualActionsUpdate);
    observe(overlay_notifications::stopConversationAnalysis,
            &OverlayRootState::handleStopConversationAnalysis);
    observe(panel_notifications::microphoneRecordingStarted, &OverlayRootState::callStarted);
    observe(panel_notifications::microphoneRecordingStopped, &OverlayRootState::callEnded);
    observe(overlay_notifications::listeningResumed, &OverlayRootState::handleListeningResumed);
    for (auto& token :
         observeAccountEnded(deps_.notifications, &deps_.loop, [this] { handleAccountEnded(); })) {
        observers_.push_back(std::move(token));
    }
    subscriptions_.clear();
    subscriptions_.push_back(
        deps_.windows.shownAgain().subscribe([this](auto) { bringBackDismissedPanel(); }));
    if (deps_.services.receiveContextualActions) {
        // One list each analysis, on the main loop.
        subscriptions_.push_back(deps_.services.receiveContextualActions(
            [this](const std::vector<ContextualAction>&) { conversationUpdated(); }));
    }
}

void OverlayRootState::callStarted() {
    callLive_ = true;
    dismissedInCall_ = false;
}

void OverlayRootState::callEnded() {
    callLive_ = false;
    dismissedInCall_ = false;
}

void OverlayRootState::handleListeningResumed() {
    Log::line("▶️", "SMART PANEL", "Resuming conversation analysis");
    callStarted();
    // After the pause's own hide, which waits for the next turn too.
    later_.nextTurn([this] { showFullAnalysisPanel(); });
}

void OverlayRootState::noteDismissedInCall() {
    if (callLive_ && fields_.showSmartPanel) dismissedInCall_ = true;
}

void OverlayRootState::bringBackDismissedPanel() {
    if (ended_ || !dismissedInCall_ || !callLive_ || deps_.windows.isHiddenOnPurpose()) return;
    dismissedInCall_ = false;
    // A tip of the call showed it meanwhile.
    if (fields_.showSmartPanel && fields_.smartPanelOpacity > 0) return;
    ++broughtBack_;
    Log::line("🎯", "SMART PANEL", "Showing the call's panel again");
    showFullAnalysisPanel();
}

void OverlayRootState::conversationUpdated() {
    if (!callLive_) return;
    if (dismissedInCall_) {
        bringBackDismissedPanel();
    } else if (fields_.isAskAIMode && fields_.showSmartPanel && !fields_.showSpotlightSearch) {
        // The summary changed under an Ask AI answer: the conversation's sections show it.
        leaveAskAIMode();
    }
}

void OverlayRootState::handleSmartPanelRequest(const SmartPanelRequest& request) {
    const auto& source = request.source;
    if (!source) {
        Log::line("🎯", "UNIFIED", "Smart Panel requested (no source specified)");
        showFullAnalysisPanel();
        return;
    }
    Log::line("🎯", "UNIFIED", "Smart Panel requested from: " + *source);
    if (*source == SmartPanelRequest::microphone && fields_.showSpotlightSearch) {
        // Listen replaces the question panel rather than waiting behind it.
        covered_.reset();
        closeQuestionPanel();
    }
    if (*source == SmartPanelRequest::microphone) showFullAnalysisPanel();
    if (*source == SmartPanelRequest::spotlight) showLightweightResultsPanel();
}

void OverlayRootState::routeTipToSmartPanel(const TipModel& tip) {
    Log::line("🧪", "UNIFIED", "Single tip handler: " + quotedStart(tip.text, 50));
    // An error shows even when it comes while the panel fades out: the hide that faded it does
    // not take the panel away under it.
    if (tip.isError()) ++broughtBack_;
    if (isQuestionPanelSource(tip.source)) {
        Log::line(
            "🔍", "SPOTLIGHT",
            "Tip from SpotlightSearch (source: " + *tip.source + ") - using lightweight mode");
        showLightweightResultsPanel();
    } else {
        Log::line("🎯", "LISTEN",
                  "Tip from Listen mode (source: " + tip.source.value_or("unknown") +
                      ") - using full analysis mode");
        showFullAnalysisPanel();
    }
    Log::line("🧪", "UNIFIED", "Tip will be handled by Smart Panel's own observer");
}

void OverlayRootState::handleSpotlightSearchRequest(const SpotlightRequest& request) {
    if (fields_.showSpotlightSearch) {
        // Ask AI again: the toggle closes it.
        hideSpotlightSearch();
        return;
    }
    coverWithQuestionPanel();
    answeredSinceCovered_ = false;
    resetPanelModes();
    const auto& smartMode = request.smartMode;
    fields_.spotlightSmartMode = smartMode.value_or(false);
    if (smartMode) {
        Log::line("🧠", "SPOTLIGHT", std::string("Setting Smart Mode: ") + flag(*smartMode));
    } else {
        Log::line("🔍", "SPOTLIGHT", "Defaulting to non-Smart Mode");
    }
    const auto screen = deps_.windows.mainScreen();
    if (!screen) {
        commit();
        return;
    }
    if (OverlayPanel* window = deps_.windows.overlayWindow()) {
        window->setFrame(placement::underTopBandFrame(*screen, kQuestionPanelSize));
    }
    fields_.showSpotlightSearch = true;
    fields_.spotlightOpacity = 0;
    deps_.windows.setOverlayInteractive(true);
    deps_.windows.setSpotlightSearchActive(true);
    fields_.spotlightOpacity = 1;
    commit();
}

void OverlayRootState::hideSpotlightSearch() {
    Log::line("🔍", "SPOTLIGHT", "Hiding spotlight search");
    fields_.spotlightOpacity = 0;
    commit();
    later_.after(seconds(0.2), [this] {
        if (!fields_.showSpotlightSearch) return;  // closed meanwhile
        closeQuestionPanel();
        restoreCoveredPresentation();
        commit();
    });
}

void OverlayRootState::coverWithQuestionPanel() {
    OverlayPanel* window = deps_.windows.overlayWindow();
    covered_ = CoveredPresentation{fields_,
                                   window ? std::optional(window->frame()) : std::nullopt,
                                   window && !window->ignoresMouseEvents(),
                                   deps_.windows.isSmartPanelActive(),
                                   deps_.windows.isActionResponsePanelActive(),
                                   deps_.windows.isSmartPanelAnalyzing()};
}

void OverlayRootState::closeQuestionPanel() {
    fields_.showSpotlightSearch = false;
    fields_.spotlightOpacity = 0;
    deps_.windows.setSpotlightSearchActive(false);
}

void OverlayRootState::restoreCoveredPresentation() {
    if (!covered_) {
        deps_.windows.setOverlayInteractive(false);
        return;
    }
    const CoveredPresentation before = std::move(*covered_);
    covered_.reset();
    // Closed without a question (Escape, or Ask AI again): the answer it covered is gone with
    // the tip, and the panel shows the live conversation again rather than an empty answer view.
    if (!std::exchange(answeredSinceCovered_, false)) fields_.isAskAIMode = false;
    if (fields_.showSmartPanel && !before.fields.showSmartPanel) {
        // A listening tip asked for the panel while the question panel was open.
        showFullAnalysisPanel();
        return;
    }
    auto& f = fields_;
    const Fields& was = before.fields;
    f.currentTip = was.currentTip;
    f.isGeneralContentVisible = was.isGeneralContentVisible;
    f.showWelcomeMessageView = was.showWelcomeMessageView;
    f.showSmartPanel = was.showSmartPanel;
    f.smartPanelOpacity = was.smartPanelOpacity;
    f.showActionResponsePanel = was.showActionResponsePanel;
    f.showListeningOverlay = was.showListeningOverlay;
    deps_.windows.setSmartPanelActive(before.smartPanelActive);
    deps_.windows.setActionResponsePanelActive(before.actionResponseActive);
    deps_.windows.setSmartPanelAnalyzing(before.analyzing);
    OverlayPanel* window = deps_.windows.overlayWindow();
    if (window && before.frame) window->setFrame(*before.frame);
    deps_.windows.setOverlayInteractive(before.interactive);
    if (f.showSmartPanel && !f.showActionResponsePanel) {
        // The panel may have resized itself meanwhile (the hide clears its tips): the window
        // takes the panel's size, as when the response panel closes.
        deps_.notifications.post(overlay_notifications::smartPanelReturnToSingleMode);
    }
    Log::line("🔍", "SPOTLIGHT", "Question panel closed - showing what it covered");
}

void OverlayRootState::handleShowListeningOverlay() {
    resetPanelModes();
    fields_.showListeningOverlay = true;
    commit();
}

void OverlayRootState::handleHideListeningOverlay() {
    fields_.showListeningOverlay = false;
    commit();
}

void OverlayRootState::handleDisplayNewTip(const TipModel& tip) {
    Log::print("🧪 [WELCOME VIEW] DisplayNewTip -> Routing to Smart Panel: " +
               quotedStart(tip.text, 50));
    Log::print("🧪 [WELCOME VIEW] Tip will be handled by unified observer");
    deps_.notifications.post(panel_notifications::displaySmartPanelTip, tip);
}

void OverlayRootState::handlePermissionPromptRequest(
    PermissionSetupCoordinator* const& coordinator) {
    // Only the walk this view shows the card of.
    if (!deps_.permissions || coordinator != deps_.permissions) return;
    Log::print("WelcomeOverlayView: Permission prompt requested");
    if (!isShowingPermissionPrompt()) return;
    auto& f = fields_;
    f.currentTip.reset();
    f.showWelcomeMessageView = f.showSmartPanel = f.showSpotlightSearch = false;
    f.isGeneralContentVisible = false;
    f.smartPanelOpacity = f.spotlightOpacity = 0;
    commit();
}

void OverlayRootState::handleDismissRequest() {
    Log::print("WelcomeOverlayView: Dismiss requested");
    if (dismissedInCall_ && !fields_.showSmartPanel && !deps_.windows.isHiddenOnPurpose()) {
        // The key that put the call's panel away, pressed again: the panel comes back once this
        // press's own hides, queued behind this, have run.
        deps_.loop.post(lifetime_.guard([this] { bringBackDismissedPanel(); }));
        return;
    }
    noteDismissedInCall();
    fields_.isGeneralContentVisible = false;
    fields_.smartPanelOpacity = fields_.spotlightOpacity = 0;
    commit();
    later_.after(seconds(0.3), [this, brought = broughtBack_] {
        if (brought != broughtBack_) return;
        auto& f = fields_;
        f.currentTip.reset();
        f.showWelcomeMessageView = f.showSmartPanel = f.showSpotlightSearch = false;
        deps_.windows.setOverlayInteractive(false);
        commit();
    });
}

void OverlayRootState::handleHideSmartPanel() {
    // Listening that ends with nothing heard hides what would be an empty panel; a panel telling
    // why it ended is not empty. The dismiss key, which hides it too, also dismisses the tip.
    const auto tip = viewModel_.currentTip.get();
    if (tip && tip->isError() && fields_.showSmartPanel) {
        Log::line("⚠️", "SMART PANEL",
                  "Panel kept: it shows an error tip: " + quotedStart(tip->text, 50));
        return;
    }
    hideSmartPanel();
}

void OverlayRootState::hideSmartPanel() {
    noteDismissedInCall();
    fields_.smartPanelOpacity = 0;
    if (OverlayPanel* window = deps_.windows.overlayWindow()) {
        window->setIgnoresMouseEvents(true);
        window->setAllowsKeyInput(false);
        if (window->isKey()) window->resignKey();
    }
    commit();
    later_.after(seconds(0.3), [this, brought = broughtBack_] {
        if (brought != broughtBack_) return;
        fields_.showSmartPanel = false;
        commit();
    });
}

void OverlayRootState::handleAccountEnded() {
    callEnded();
    transcript_.close();
    // An answer still coming for the leaving user is never shown: not to nobody, not to the next.
    actions_.endAccount();
    // The question panel goes with the user, and what it covered (the leaving user's tip, panel
    // and answer) is never brought back for whoever signs in next.
    covered_.reset();
    closeQuestionPanel();
    hideSmartPanel();
}

void OverlayRootState::postTip(const std::string& text, TipModel::TipType type, const char* source,
                               float confidence) {
    TipModel tip = TipModel::make(text, type, deps_.loop.clock());
    tip.source = source;
    tip.confidence = confidence;
    deps_.notifications.post(panel_notifications::displaySmartPanelTip, std::move(tip));
}

void OverlayRootState::handleContextualActionsUpdate(const ContextualActionBatch& batch) {
    const auto& actions = batch.actions;
    Log::line("🎯", "SMART PANEL",
              "Received " + std::to_string(actions.size()) + " contextual actions");
    // No other source fills the panel's list yet: it shows the root's copy.
    fields_.dynamicActions = actions;
    smartPanel_.update([&](SmartPanelFields& f) { f.dynamicActions = actions; });
    smartPanel_.recalculatePanelHeight();
    commit();
    for (const auto& action : actions) {
        postTip(action.text, TipModel::TipType::suggestion, "Context Analysis", 0.8F);
    }
}

void OverlayRootState::handleStopConversationAnalysis() {
    Log::line("🔇", "SMART PANEL", "Stopping conversation analysis");
    callEnded();
    later_.nextTurn([this] {
        deps_.windows.setSmartPanelAnalyzing(false);
        fields_.showSmartPanel = false;
        fields_.smartPanelOpacity = 0;
        deps_.windows.setSmartPanelActive(false);
        deps_.windows.setOverlayInteractive(false);
        commit();
        deps_.notifications.post(overlay_notifications::smartPanelStopAnalyzing);
    });
}

}  // namespace velko
