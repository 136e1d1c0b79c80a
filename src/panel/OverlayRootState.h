#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "insight/Coaching.h"
#include "model/TipModel.h"
#include "overlay/OverlayNotifications.h"
#include "overlay/OverlayWindowManager.h"
#include "panel/ActionExecutionController.h"
#include "panel/ListeningOverlay.h"
#include "panel/SmartPanelServices.h"
#include "panel/SmartPanelState.h"
#include "panel/SmartPersistentPanelViewModel.h"
#include "panel/TranscriptPage.h"
#include "permissions/PermissionSetupCoordinator.h"
#include "platform/DelayedCalls.h"
#include "platform/Lifetime.h"
#include "platform/NotificationCenter.h"
#include "platform/Subject.h"
#include "platform/UserDefaults.h"

namespace velko {

// The overlay root view's state and its routing of the overlay's notifications: which one of its
// presentations fills the overlay, the smart panel's mode (lightweight results for answers to
// typed questions, full analysis for the live conversation), and the window manager's flags,
// interactivity and frame kept in step. Owns the smart panel's tip model and state, which live as
// long as it does. Plain C++, so the routing is tested without widgets; the root view draws it.
// Main loop only.
class OverlayRootState final : private SmartPanelBindings {
public:
    struct Dependencies {
        MainLoop& loop;
        NotificationCenter& notifications;
        OverlayWindowManager& windows;
        UserDefaults& defaults;
        // The permission walk whose prompt card covers everything; none where no walk runs.
        PermissionSetupCoordinator* permissions = nullptr;
        // What the smart panel reads of the services around it.
        SmartPanelServices services = {};
        // What answers a question spoken to the voice-question card; without it a confirmed
        // question ends in the card's error tip.
        VoiceQuestionAnswering* voiceQuestions = nullptr;
    };

    enum class Presentation {
        permissionPrompt,
        questionPanel,
        listeningOverlay,
        smartPanel,
        tipCard,
        welcomeCard,
        nothing
    };

    // The smart panel row with the action response panel beside the smart panel.
    static constexpr double dualPanelWidth = 950;
    static constexpr double dualPanelHeight = 500;

    struct Fields {
        std::optional<TipModel> currentTip;
        bool isGeneralContentVisible = false;
        bool showWelcomeMessageView = false;
        bool showSmartPanel = false;
        double smartPanelOpacity = 0;
        bool showActionResponsePanel = false;
        double actionResponseOpacity = 0;
        std::optional<ContextualAction> selectedActionForResponse;
        bool showListeningOverlay = false;
        bool showSpotlightSearch = false;
        double spotlightOpacity = 0;
        bool spotlightSmartMode = false;
        bool isAskAIMode = false;
        std::vector<ContextualAction> dynamicActions;

        bool operator==(const Fields&) const = default;
    };

    explicit OverlayRootState(Dependencies deps);
    OverlayRootState(const OverlayRootState&) = delete;
    OverlayRootState& operator=(const OverlayRootState&) = delete;

    const Fields& fields() const { return fields_; }
    Presentation presentation() const;
    // The tip card's scale from the "TipSize" setting: small 0.8, medium 1, large 1.2.
    double tipScale() const;
    // Sent once at the end of every step that changed the state.
    const Signal& changed() const { return changed_; }

    SmartPersistentPanelViewModel& viewModel() { return viewModel_; }
    SmartPanelState& smartPanel() { return smartPanel_; }
    // The panel's transcript page; its toggle and Back open and close it.
    TranscriptPage& transcriptPage() { return transcript_; }
    // The voice-question card's logic, shown while "ShowListeningOverlay" holds.
    ListeningOverlay& listeningOverlay() { return listening_; }
    PermissionSetupCoordinator* permissions() const { return deps_.permissions; }
    MainLoop& loop() const { return deps_.loop; }
    NotificationCenter& notifications() const { return deps_.notifications; }

    // The root view came on screen: its observers, replacing those of an earlier appearance.
    void appear();
    // Its panel ended: the observers and pending steps end now, though the view may go later.
    void end();
    void setupUnifiedNotificationObservers();

    void showLightweightResultsPanel();
    void showFullAnalysisPanel();
    void resetPanelModes();
    void dismissTipCard();
    // The header's summary toggle. Over an Ask AI answer it brings the live conversation's
    // sections back instead: the answer view hides them.
    void toggleSummary();
    // A click on one of the smart panel's actions: selects it, opens the action response panel
    // beside the smart panel and starts working out its answer.
    void routeActionExecution(const ContextualAction& action);

    // What the smart panel and the action response panel write through their bindings.
    void setShowActionResponse(bool show) override;
    void setSelectedAction(std::optional<ContextualAction> action) override;
    void setActionResponseOpacity(double opacity);
    // The question panel covers the action response panel, which it brings back when it closes:
    // the view keeps that panel, with its answer or its running request, meanwhile. Holds from
    // the start of the step that opens the question panel: the window's new frame redraws the
    // view before that step ends.
    bool coversActionResponse() const;

private:
    // SmartPanelBindings
    bool showSpotlightSearch() const override { return fields_.showSpotlightSearch; }
    bool isAskAIMode() const override { return fields_.isAskAIMode; }
    bool showActionResponse() const override { return fields_.showActionResponsePanel; }
    const std::optional<ContextualAction>& selectedAction() const override {
        return fields_.selectedActionForResponse;
    }

    template <class Payload, class Handler>
    void observe(const Channel<Payload>& channel, Handler handler);
    void handleSmartPanelRequest(const SmartPanelRequest& request);
    void routeTipToSmartPanel(const TipModel& tip);
    void handleSpotlightSearchRequest(const SpotlightRequest& request);
    void hideSpotlightSearch();
    void handleShowListeningOverlay();
    void handleHideListeningOverlay();
    void handleDisplayNewTip(const TipModel& tip);
    void handlePermissionPromptRequest(PermissionSetupCoordinator* const& coordinator);
    void handleDismissRequest();
    // "HideSmartPanel": the panel fades out, unless it shows an error.
    void handleHideSmartPanel();
    void hideSmartPanel();
    // Every way of leaving the account: the panel goes, and the transcript page with its copy.
    void handleAccountEnded();
    void handleContextualActionsUpdate(const ContextualActionBatch& batch);
    void handleStopConversationAnalysis();
    // Listening starts and ends: a call is live between the two (and until a pause).
    void callStarted();
    void callEnded();
    // Resume after Pause: the call is live again and its panel shows what it showed.
    void handleListeningResumed();
    // A hot key put the panel away during a call: it comes back with the call's next analysis,
    // with the panels shown again, or with the same key once more.
    void noteDismissedInCall();
    void bringBackDismissedPanel();
    // The call's analysis brought something new.
    void conversationUpdated();
    // Leaves an Ask AI answer's view for the live conversation's, without a reset.
    void leaveAskAIMode();

    // The question panel covers what was shown; closing it (Escape or a second Ask AI, through
    // "HideSpotlightSearch") brings that back, window frame included. Listen closes it for the
    // listening panel instead.
    void coverWithQuestionPanel();
    void closeQuestionPanel();
    void restoreCoveredPresentation();

    bool isShowingPermissionPrompt() const;
    void postTip(const std::string& text, TipModel::TipType type, const char* source,
                 float confidence);
    // Ends a step: the smart panel row's reactions to the response panel, then the views.
    void commit();
    void reactToActionResponseChanges();

    Dependencies deps_;
    Fields fields_;
    Signal changed_;
    SmartPersistentPanelViewModel viewModel_;
    SmartPanelState smartPanel_;
    ActionExecutionController actions_;
    TranscriptPage transcript_;
    std::vector<Subscription> transcriptShown_;
    NoScreenForVoiceQuestions noScreen_;
    ListeningOverlay listening_;
    DelayedCalls later_;
    std::vector<ObserverToken> observers_;
    std::vector<Subscription> subscriptions_;
    bool ended_ = false;
    bool callLive_ = false;
    bool dismissedInCall_ = false;
    // Counts the panels brought back (also by an error tip): a delayed hide that one overtook
    // does nothing.
    std::uint64_t broughtBack_ = 0;
    // The open question panel was answered: the answer view it brings stays when it closes.
    bool answeredSinceCovered_ = false;
    Lifetime lifetime_;
    // What the open question panel covers; none once a step ends with it closed.
    struct CoveredPresentation {
        Fields fields;
        std::optional<Rect> frame;
        bool interactive = false;
        bool smartPanelActive = false;
        bool actionResponseActive = false;
        bool analyzing = false;
    };
    std::optional<CoveredPresentation> covered_;
    // What the smart panel row saw at the end of the last step: only changes while the row stays
    // on screen count.
    bool rowWasShown_ = false;
    // The smart panel's mode at the end of the last step.
    bool wasAskAIMode_ = false;
    bool seenActionResponse_ = false;
    std::optional<std::string> seenActionId_;
};

}  // namespace velko
