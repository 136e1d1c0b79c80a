#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/stages/ConversationStageDetector.h"
#include "coaching/SuggestionTrackingManager.h"
#include "coaching/UserCoachingProfile.h"
#include "insight/Coaching.h"
#include "insight/Objections.h"
#include "platform/MainLoop.h"
#include "platform/Subject.h"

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

// The smart panel's own fields. The sections of the panel read them; the parts of the panel
// write them through SmartPanelModel::update.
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

    bool operator==(const SmartPanelFields&) const = default;
};

// The smart panel's fields and the signal that tells the views of each change. Every part of the
// panel writes through update(). Main loop only.
class SmartPanelModel {
public:
    // `afterChange` runs after each change, before the views hear of it.
    SmartPanelModel(MainLoop& loop, std::function<void()> afterChange);
    SmartPanelModel(const SmartPanelModel&) = delete;
    SmartPanelModel& operator=(const SmartPanelModel&) = delete;

    const SmartPanelFields& fields() const { return fields_; }
    // Changes fields and tells the views.
    void update(const std::function<void(SmartPanelFields&)>& change);
    // Sent after every change of the fields.
    const Signal& changed() const { return changed_; }

private:
    SmartPanelFields fields_;
    std::function<void()> afterChange_;
    Signal changed_;
};

}  // namespace velko
