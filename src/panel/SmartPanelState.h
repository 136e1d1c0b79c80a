#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/StageCoaching.h"
#include "coaching/SuggestionTrackingManager.h"
#include "coaching/UserCoachingProfile.h"
#include "insight/Coaching.h"
#include "insight/Objections.h"
#include "model/ServiceStatus.h"
#include "overlay/OverlayWindowManager.h"
#include "panel/SmartPanelServices.h"
#include "panel/SmartPersistentPanelViewModel.h"
#include "platform/DelayedCalls.h"
#include "platform/Lifetime.h"
#include "platform/Subject.h"
#include "platform/UserDefaults.h"

namespace velko {

// What the smart panel shares with the overlay's root view: the root's flags, read live, and the
// two the panel itself writes when an action is clicked.
class SmartPanelBindings {
public:
    virtual ~SmartPanelBindings() = default;
    virtual bool showSpotlightSearch() const = 0;
    virtual bool isAskAIMode() const = 0;
    virtual bool showActionResponse() const = 0;
    virtual void setShowActionResponse(bool show) = 0;
    virtual const std::optional<ContextualAction>& selectedAction() const = 0;
    virtual void setSelectedAction(std::optional<ContextualAction> action) = 0;
};

// The smart panel's own fields. The sections of the panel read them; the sections still to come
// (actions, AI response, summary and analytics, transcript, engine integrations) write theirs
// through SmartPanelState::update.
struct SmartPanelFields {
    bool showTranscript = false;
    bool isLoadingTranscript = false;
    bool showSummary = true;
    ConversationStage currentStage = ConversationStage::discovery;
    float stageConfidence = 0;
    std::string stageTransitionIndicator;
    bool showStageTransition = false;
    std::vector<std::string> conversationSummary;
    std::map<std::string, std::vector<std::string>> conversationPhases;
    std::vector<ContextualAction> dynamicActions;
    std::vector<std::string> conversationParticipants;
    bool hasActiveConversation = false;
    bool isAnalyzingConversation = false;
    // Coaching analytics.
    bool showAnalyticsSection = false;
    std::optional<coaching::TrackingStatistics> trackingStatistics;
    std::optional<coaching::UserCoachingProfile> userCoachingProfile;
    double panelHeight = 140;
    double panelWidth = 450;
    double panelOpacity = 0;
    bool isExpanded = false;
    bool isTextFieldFocused = false;
    // Status strip.
    bool showingEnhancementIndicator = false;
    std::optional<DetectedObjection> currentObjection;
    std::vector<DetectedObjection> objectionHistory;
    std::vector<coaching::PersonalizedSuggestion> personalizedActions;
    bool showingObjectionIndicator = false;
    bool isDetectingObjections = false;
    bool showPersonalizationIndicator = false;
    bool isLoadingPersonalization = false;
    double personalizationProgress = 0;
    // Outages the panel works around: the conversation memory kept on this computer, and the
    // language model not answering (the summary shown is the last one it gave).
    bool memoryOffline = false;
    bool aiUnavailable = false;
};

// The smart panel's state: one object for the life of the overlay's root view, however often the
// panel is shown and hidden, so that its observers are registered once and a hidden panel's
// widgets leave nothing behind. Works out the panel's height from its content, resizes the
// overlay window, and keeps the stage row in step with the stage detection. Main loop only.
class SmartPanelState {
public:
    struct Dependencies {
        MainLoop& loop;
        NotificationCenter& notifications;
        OverlayWindowManager& windows;
        SmartPersistentPanelViewModel& viewModel;
        SmartPanelBindings& bindings;
        // The voice question's confirmation keys, reset when speech is handed on.
        UserDefaults& defaults;
        SmartPanelServices services;
    };

    // clang-format off
    static constexpr double estimateBase         = 50;
    static constexpr int    charactersPerTipLine = 80;
    static constexpr double tipLineHeight        = 17;
    static constexpr double tipBlockOverhead     = 40;
    static constexpr double summaryItemHeight    = 20;
    static constexpr double blockOverhead        = 30 + 16;
    static constexpr double phaseItemHeight      = 18;
    static constexpr double actionHeight         = 28;
    static constexpr double closingAllowance     = 40;
    static constexpr double statusLineHeight     = 24;
    static constexpr double chrome               = 80;
    static constexpr double minimumHeight        = 140;
    static constexpr double maximumHeight        = 500;
    static constexpr double smallestChange       = 5;
    static constexpr double expandedWidth        = 580;
    static constexpr double baseWidth            = 450;
    static constexpr double baseHeight           = 140;
    static constexpr Duration bannerDuration     = std::chrono::seconds(3);
    // clang-format on

    explicit SmartPanelState(Dependencies deps);
    SmartPanelState(const SmartPanelState&) = delete;
    SmartPanelState& operator=(const SmartPanelState&) = delete;

    const SmartPanelFields& fields() const { return fields_; }
    // Changes fields and tells the views.
    void update(const std::function<void(SmartPanelFields&)>& change);
    // Sent after every change of the fields.
    const Signal& changed() const { return changed_; }

    // The panel came on screen: its observers once, and its fade-in the first time.
    void handlePanelAppear();
    // The panel's connections to the conversation and the engines, once: made when the overlay
    // comes on screen, before the panel first shows (the root does it), or at the latest then.
    void connectToConversation();
    // The overlay window was put back to 450 x 140 under the panel (the full analysis mode): the
    // panel's size follows, so that the next recalculation sizes the window again.
    void windowReturnedToBaseSize();

    double calculateContentHeight() const;
    void recalculatePanelHeight();
    void expandPanelSmoothly(double height);
    void contractToBaseSize();

    void handleStageTransition(const StageTransition& transition);
    void refreshStageFromDetector();
    void handleStageCoaching(const stages::StageSpecificCoaching& coaching);
    void stopAnalyzing();
    // The action response panel closed: the overlay window takes the panel's own size again.
    void returnToSinglePanelMode();

    // Recording started: the panel clears itself into its placeholder and says it listens half a
    // second later, unless a tip is showing by then.
    void handleMicrophoneStarted();
    void startUnifiedConversationFlow();
    void startConversationListening();
    void showListeningPlaceholder();
    // The overlay showed the panel for listening: the analysis is under way, and a tip left
    // from before that showing goes. A tip that came with or after it stays: every tip of the
    // conversation shows the panel again, and would otherwise vanish a tenth of a second later.
    void handleStartConversationAnalysis();
    // Speech handed on to the model: the voice question no longer waits for its confirmation.
    void handleProcessDetectedSpeech(const Notification& note);

    // The live conversation: each batch of the context store's actions, from any thread,
    // becomes the panel's actions, and the store's summary text its summary lines a loop turn
    // later; participants and topics are read out of the action texts.
    void receiveContextStoreActions(std::vector<ContextualAction> actions);
    void updateWithConversationData(const std::vector<ContextualAction>& actions,
                                    const std::vector<std::string>& summary,
                                    const std::map<std::string, std::vector<std::string>>& phases);
    void applyCachedConversationSummary(const std::string& summaryText);
    void updateMetadataFromActions(const std::vector<ContextualAction>& actions);

    // The objection engines.
    void handleObjectionDetected(const std::optional<DetectedObjection>& objection);
    void refreshActionsAfterObjection();
    void updateObjectionDetectionState(bool detecting);
    void updateObjectionHistory(const std::vector<DetectedObjection>& history);
    void integrateObjectionActions(const std::vector<ContextualAction>& actions);
    // The new questions, then the new suggestions, then at most three of the current actions
    // that none of the new ones already covers (by their first ten characters).
    static std::vector<ContextualAction> mergeObjectionActions(
        const std::vector<ContextualAction>& newActions,
        const std::vector<ContextualAction>& current);
    void showObjectionTip(const std::vector<ContextualAction>& actions);

    // Suggestion tracking and personalisation.
    void trackSuggestion(const ContextualAction& action, coaching::SuggestionInteractionType kind);
    void handlePersonalizationUpdate(const coaching::UserCoachingProfile& profile);
    void loadPersonalizedSuggestions();
    void integratePersonalizedActions();
    void handleEffectivenessReport(const coaching::SuggestionEffectivenessReport& report);
    void refreshTrackingStatistics();
    // A personalised suggestion as an action of the list.
    static ContextualAction personalizedAction(const coaching::PersonalizedSuggestion& suggestion);

    // The header's toggles.
    void toggleSummary();
    void toggleTranscript();
    // Loads the transcript page's segments and shows the page; the transcript page sets it.
    std::function<void()> loadTranscript;

private:
    enum class Apply { whenChanged, always };

    void setupIntegrationsOnce();
    void setupConversationFlowObservers();
    void setupSingleSourceContextSystem();
    void setupObjectionDetectionEngineIntegration();
    void setupObjectionIntegrationManagerIntegration();
    void setupPersonalizedCoaching();
    // The outages of the conversation memory and the language model, as status strip lines.
    void setupServiceStatusObservers();
    void serviceChanged(Service service, bool available);
    // Registers the actions of the list with the tracker as shown, once each.
    void presentActions();
    void setupStageDetectionObservers();
    void handleCurrentTipChange(const std::optional<TipModel>& tip);
    void resize(double height, Apply apply);
    void notifyChanged() { changed_.send(); }

    Dependencies deps_;
    SmartPanelFields fields_;
    bool observersSetup_ = false;
    bool connected_ = false;
    bool tipSeen_ = false;
    TimePoint tipArrivedAt_{};  // when the current tip became current
    Signal changed_;
    DelayedCalls later_;
    Subscription tipSubscription_;
    std::vector<Subscription> cancellables_;
    std::vector<std::string> presentedIds_;  // the list last registered with the tracker
    std::vector<ObserverToken> stageObservers_;
    std::vector<ObserverToken> integrationObservers_;
    Lifetime lifetime_;
};

}  // namespace velko
