/*
 * Keeps the stage row in step with stage detection. Each stage-change notification writes the new
 * stage, its confidence and its banner text into the model, shows the banner, re-sizes the panel
 * and schedules the banner's hiding after SmartPanelMetrics::bannerDuration. A stop-analysing
 * notification only clears the analysing flag. end drops the observers and the pending hide.
 */
#include "panel/PanelStageRow.h"

#include "analysis/stages/StageNotifications.h"
#include "overlay/OverlayNotifications.h"
#include "panel/SmartPanelTexts.h"
#include "platform/Log.h"

namespace velko {

namespace {

void stageLine(const std::string& text) {
    Log::line("🎭", "SMART PANEL", text);
}

}  // namespace

// later_ is built from the parameter's loop, the same loop deps_ refers to.
PanelStageRow::PanelStageRow(Dependencies deps) : deps_(deps), later_(deps.loop) {}

void PanelStageRow::end() {
    stageObservers_.clear();
    later_.cancelAll();
}

void PanelStageRow::setupStageDetectionObservers() {
    stageLine("Setting up stage detection observers");
    using Names = stages::StageNotifications;
    auto& bus = deps_.notifications;
    auto& loop = deps_.loop;
    stageObservers_.clear();
    // Both observers are delivered on the main loop.
    stageObservers_.push_back(bus.observe<StageTransition>(
        Names::conversationStageChanged, loop,
        [this](const StageTransition& transition) { handleStageTransition(transition); }));
    stageObservers_.push_back(bus.observe(overlay_notifications::smartPanelStopAnalyzing, loop,
                                          [this] { stopAnalyzing(); }));
}

void PanelStageRow::handleStageTransition(const StageTransition& transition) {
    stageLine("Handling stage transition: " + caseName(transition.from) + " → " +
              caseName(transition.to));
    deps_.model.update([&](auto& f) {
        f.currentStage = transition.to;
        f.stageConfidence = transition.confidence;
        f.stageTransitionIndicator = smart_panel_texts::stageTransitionText(transition.to);
        f.showStageTransition = true;
    });
    // Never cancelled: a second change within 3 s is hidden with the first one's banner.
    later_.after(SmartPanelMetrics::bannerDuration,
                 [this] { deps_.model.update([](auto& f) { f.showStageTransition = false; }); });
    // The height is recalculated only after the model holds the banner.
    deps_.sizing.recalculatePanelHeight();
}

void PanelStageRow::stopAnalyzing() {
    deps_.model.update([](auto& f) { f.isAnalyzingConversation = false; });
}

}  // namespace velko
