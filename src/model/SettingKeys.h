#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"

// Every setting of the settings store, each declared once with its key, type and default; the
// keys are the settings file's own and never change. The application registers the defaults of
// those RegisteredDefaults lists; the others read as their default until something is stored.
namespace velko::settings {

// The overlay and the tips.
inline const Setting<bool> tipsVisible{"TipsVisible", true};
inline const Setting<double> tipOpacity{"TipOpacity", 0.8};
inline const Setting<std::int64_t> tipSize{"TipSize", 1};          // small 0, medium 1, large 2
inline const Setting<std::int64_t> tipPosition{"TipPosition", 1};  // the position's number
inline const Setting<bool> showWelcomeMessage{"ShowWelcomeMessage", true};
inline const Setting<bool> visibleDuringScreenSharing{"VisibleDuringScreenSharing", false};
inline const Setting<std::string> currentAIMode{"CurrentAIMode", "enterpriseMode"};
inline const Setting<std::string> aiMode{"AIMode", "fast"};  // exactly "smart" is smart mode

// Listening and the permissions.
inline const Setting<bool> permissionSetupAttemptedAtLeastOnce{
    "PermissionSetupAttemptedAtLeastOnce", false};
inline const Setting<bool> audioEnabled{"AudioEnabled", true};
inline const Setting<bool> screenCaptureEnabled{"ScreenCaptureEnabled", true};
inline const Setting<bool> useSpeechDetection{"UseSpeechDetection", true};
inline const Setting<bool> useRemoteAudio{"UseRemoteAudio", false};
inline const Setting<bool> awaitingSpeechConfirmation{"AwaitingSpeechConfirmation", false};
inline const Setting<std::string> detectedSpeechText{"DetectedSpeechText", ""};

// The gaze and its calibration.
inline const Setting<bool> useEyeTracking{"UseEyeTracking", false};
inline const Setting<bool> hasEyeTrackingCalibration{"HasEyeTrackingCalibration", false};
inline const Setting<double> calibrationScaleX{"CalibrationScaleX", 1.0};
inline const Setting<double> calibrationScaleY{"CalibrationScaleY", 1.0};
inline const Setting<double> calibrationOffsetX{"CalibrationOffsetX", 0.0};
inline const Setting<double> calibrationOffsetY{"CalibrationOffsetY", 0.0};

// Coaching and the meeting.
inline const Setting<bool> realTimeCoachingEnabled{"RealTimeCoachingEnabled", true};
inline const Setting<std::string> coachingSensitivity{"CoachingSensitivity", "Medium"};
inline const Setting<double> conversationWindowMinutes{"ConversationWindowMinutes", 20.0};
inline const Setting<std::string> coachingResponseSpeed{"CoachingResponseSpeed", "Normal"};
inline const Setting<std::string> userRole{"UserRole", "Sales Representative"};
inline const Setting<std::string> product{"Product", "Software Solution"};
inline const Setting<std::string> meetingType{"MeetingType", "Demo"};
inline const Setting<std::vector<std::string>> meetingGoals{"MeetingGoals",
                                                            {"Close deal", "Identify pain points"}};

// The services and the developer's switches.
inline const Setting<bool> useGPT4{"UseGPT4", false};
inline const Setting<bool> debugMode{"DebugMode", false};
inline const Setting<bool> useStubServer{"UseStubServer", false};
inline const Setting<std::string> serverURL{"ServerURL", ""};  // empty: the built-in server
inline const Setting<bool> useCloudChromaDB{"UseCloudChromaDB", true};
// Empty: the hosted store's address (Endpoints::chromaHostedUrl(), read when needed).
inline const Setting<std::string> chromaDBUrl{"ChromaDB_URL", ""};

// Keys of the plain-text settings that once held secrets: the key store holds them now, and the
// keychain manager moves what it finds there. Registered as "" so that old readers find a string.
inline const Setting<std::string> openAIAPIKey{"OpenAI_API_Key", ""};
inline const Setting<std::string> anthropicAPIKey{"ANTHROPIC_API_KEY", ""};
inline const Setting<std::string> streamingToken{"ApiKey", ""};

}  // namespace velko::settings
