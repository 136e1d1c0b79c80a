#pragma once

#include <optional>

#include "insight/InsightNotifications.h"
#include "insight/Objections.h"
#include "model/SmartPanelNotifications.h"
#include "platform/Channel.h"

namespace velko {

// How the "Ask about your screen" panel is asked for: smart mode when said, else off.
struct SpotlightRequest {
    std::optional<bool> smartMode;
};

}  // namespace velko

namespace velko::overlay_notifications {

// Names on the overlay's notification bus. Those that libraries below it post or observe are
// declared there: the smart panel's in panel_notifications (model/SmartPanelNotifications.h), the
// contextual actions' beside the insight records.

inline constexpr Channel<TipModel> displayNewTip{"DisplayNewTip"};
// The dismiss hot key will post it.
inline constexpr Channel<NoPayload> dismissCurrentTip{"DismissCurrentTip"};
inline constexpr Channel<NoPayload> startConversationAnalysis{"StartConversationAnalysis"};
// Nothing observes it.
inline constexpr Channel<DetectedObjection> objectionDetected{"ObjectionDetected"};
// Nothing observes it.
inline constexpr Channel<NoPayload> startConversationSession{"StartConversationSession"};
inline constexpr Channel<NoPayload> stopConversationAnalysis{"StopConversationAnalysis"};
// Resume on the toolbar: the call that Pause stopped goes on, its panel with it.
inline constexpr Channel<NoPayload> listeningResumed{"ListeningResumed"};
// The recognised text.
inline constexpr Channel<std::string> speechDetected{"SpeechDetected"};
// Posted by the toolbar; the ask hot keys will post it too.
inline constexpr Channel<SpotlightRequest> showSpotlightSearch{"ShowSpotlightSearch"};
// The confirm hot key will post it.
inline constexpr Channel<NoPayload> confirmSpeechToAI{"ConfirmSpeechToAI"};
// The answer to a clicked action.
inline constexpr Channel<TipModel> actionResponseGenerated{"ActionResponseGenerated"};
// The clicked action.
inline constexpr Channel<ContextualAction> actionExecutionStarted{"ActionExecutionStarted"};
inline constexpr Channel<NoPayload> smartPanelStopAnalyzing{"SmartPanelStopAnalyzing"};
inline constexpr Channel<NoPayload> smartPanelReturnToSingleMode{"SmartPanelReturnToSingleMode"};
// Nothing posts it yet: the voice-question card's only way onto the screen.
inline constexpr Channel<NoPayload> showListeningOverlay{"ShowListeningOverlay"};
inline constexpr Channel<NoPayload> hideListeningOverlay{"HideListeningOverlay"};

}  // namespace velko::overlay_notifications
