/*
 * Builds the tip on the calling thread, then posts it from the main loop; the queued task owns the
 * tip but holds the center by reference, so the center must outlive it.
 */
#include "analysis/stages/StageTips.h"

#include "model/SmartPanelNotifications.h"

namespace velko::stages {

void postSmartPanelTip(NotificationCenter& center, MainLoop& loop, std::string text,
                       TipModel::TipType type, std::string source, float confidence) {
    TipModel tip = TipModel::make(std::move(text), type, loop.clock());
    tip.source = std::move(source);
    tip.confidence = confidence;
    loop.dispatch([&center, tip = std::move(tip)] {
        center.post(panel_notifications::displaySmartPanelTip, tip);
    });
}

}  // namespace velko::stages
