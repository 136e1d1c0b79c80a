#pragma once

#include <optional>
#include <string>

#include "model/TipModel.h"
#include "platform/Channel.h"

namespace velko {

// Who asks for the smart panel: the microphone or none opens its full analysis mode, the
// "Ask about your screen" panel its lightweight results mode.
struct SmartPanelRequest {
    static constexpr const char* microphone = "microphone";
    static constexpr const char* spotlight = "spotlight";

    std::optional<std::string> source;
};

// The smart panel's names that libraries below the overlay post or observe.
namespace panel_notifications {

// A tip for the smart panel, from the stage services, the listening overlay and the overlay's
// root; the "Ask about your screen" panel and the developer hot keys will post it too.
inline constexpr Channel<TipModel> displaySmartPanelTip{"DisplaySmartPanelTip"};
// Posted by the toolbar and the listening overlay; the "Ask about your screen" panel will too.
inline constexpr Channel<SmartPanelRequest> showSmartPanel{"ShowSmartPanel"};
// Posted by the toolbar; the dismiss hot key will too.
inline constexpr Channel<NoPayload> hideSmartPanel{"HideSmartPanel"};
// Posted by the root view; the "Ask about your screen" panel and the hot keys will too.
inline constexpr Channel<NoPayload> hideSpotlightSearch{"HideSpotlightSearch"};
inline constexpr Channel<NoPayload> microphoneRecordingStarted{"MicrophoneRecordingStarted"};
inline constexpr Channel<NoPayload> microphoneRecordingStopped{"MicrophoneRecordingStopped"};

}  // namespace panel_notifications
}  // namespace velko
