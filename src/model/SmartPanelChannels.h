#pragma once

#include <map>
#include <string>

#include "model/TipModel.h"
#include "platform/Channel.h"

// What any part of Velko asks of the overlay's smart panel and of the "Ask about your screen"
// panel. Declared here, below both the panels and the services that post to them.
namespace velko::smart_panel_channels {

// A tip for the smart panel.
inline constexpr Channel<TipModel> displaySmartPanelTip{"DisplaySmartPanelTip"};
// Opens the smart panel; the object's "source" says for whom ("spotlight", "microphone").
inline constexpr Channel<std::map<std::string, std::string>> showSmartPanel{"ShowSmartPanel"};
// Closes the "Ask about your screen" panel, bringing back what the overlay showed before.
inline constexpr Channel<NoPayload> hideSpotlightSearch{"HideSpotlightSearch"};

}  // namespace velko::smart_panel_channels
