#pragma once

#include <vector>

#include "analysis/stages/StageCoaching.h"
#include "panel/SmartPanelModel.h"
#include "panel/SmartPanelSizing.h"
#include "platform/DelayedCalls.h"
#include "platform/NotificationCenter.h"

namespace velko {

// The smart panel's stage row, in step with the stage detection: each change of stage shows its
// banner for three seconds. Main loop only.
class PanelStageRow {
public:
    struct Dependencies {
        MainLoop& loop;
        NotificationCenter& notifications;
        SmartPanelModel& model;
        SmartPanelSizing& sizing;
    };

    explicit PanelStageRow(Dependencies deps);
    PanelStageRow(const PanelStageRow&) = delete;
    PanelStageRow& operator=(const PanelStageRow&) = delete;

    // Replaced, never added to: however often the panel appears, each notification is handled
    // once.
    void setupStageDetectionObservers();
    // The panel ended: no stage reaches it any more, and its banner's end does not come.
    void end();
    void handleStageTransition(const StageTransition& transition);
    void stopAnalyzing();

private:
    Dependencies deps_;
    DelayedCalls later_;
    std::vector<ObserverToken> stageObservers_;
};

}  // namespace velko
