#pragma once

#include <string>

#include "model/TipModel.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"

namespace velko::stages {

// Builds a smart-panel tip (a new id, stamped now, at most 480 wide) and posts it as
// "DisplaySmartPanelTip" from the main loop: at once on the main thread, else queued there, so
// that every observer of a tip sees it on the main thread whichever thread made it.
void postSmartPanelTip(NotificationCenter& center, MainLoop& loop, std::string text,
                       TipModel::TipType type, std::string source, float confidence);

}  // namespace velko::stages
