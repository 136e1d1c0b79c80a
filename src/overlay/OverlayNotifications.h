#pragma once

#include "model/SmartPanelChannels.h"

namespace velko::overlay_notifications {

// Names on the overlay's notification bus.
inline constexpr const char* displayNewTip = "DisplayNewTip";
inline constexpr const char* dismissCurrentTip = "DismissCurrentTip";
inline constexpr const char* ensureOverlayOnTop = "EnsureOverlayOnTop";
inline constexpr const char* startConversationAnalysis = "StartConversationAnalysis";
inline constexpr const char* showSmartPanel = smart_panel_channels::showSmartPanel.name;
inline constexpr const char* hideSmartPanel = "HideSmartPanel";
inline constexpr const char* microphoneRecordingStarted = "MicrophoneRecordingStarted";
inline constexpr const char* processDetectedSpeech = "ProcessDetectedSpeech";
inline constexpr const char* objectionDetected = "ObjectionDetected";
inline constexpr const char* microphoneRecordingStopped = "MicrophoneRecordingStopped";
inline constexpr const char* startConversationSession = "StartConversationSession";
inline constexpr const char* stopConversationAnalysis = "StopConversationAnalysis";
inline constexpr const char* speechDetected = "SpeechDetected";
inline constexpr const char* showSpotlightSearch = "ShowSpotlightSearch";
inline constexpr const char* confirmSpeechToAI = "ConfirmSpeechToAI";

// Object: the permission walk (PermissionSetupCoordinator*) whose prompt is due.
inline constexpr const char* displayCustomPermissionPrompt = "DisplayCustomPermissionPrompt";
inline constexpr const char* showWelcomeMessage = "ShowWelcomeMessage";
// Object: the TipModel for the smart panel.
inline constexpr const char* displaySmartPanelTip = smart_panel_channels::displaySmartPanelTip.name;
inline constexpr const char* transitionToSmartPanel = "TransitionToSmartPanel";
inline constexpr const char* hideSpotlightSearch = smart_panel_channels::hideSpotlightSearch.name;
// Object: the TipModel holding the answer to a clicked action.
inline constexpr const char* actionResponseGenerated = "ActionResponseGenerated";
// Object: the clicked ContextualAction.
inline constexpr const char* actionExecutionStarted = "ActionExecutionStarted";
inline constexpr const char* smartPanelStopAnalyzing = "SmartPanelStopAnalyzing";
inline constexpr const char* smartPanelReturnToSingleMode = "SmartPanelReturnToSingleMode";
inline constexpr const char* showListeningOverlay = "ShowListeningOverlay";
inline constexpr const char* hideListeningOverlay = "HideListeningOverlay";
// User info: "actions", a std::vector<ContextualAction>.
inline constexpr const char* contextualActionsUpdate = "ContextualActionsUpdate";
// User info: "summary" (std::string) and "topics" (std::vector<std::string>).
inline constexpr const char* conversationSummaryUpdate = "ConversationSummaryUpdate";

}  // namespace velko::overlay_notifications
