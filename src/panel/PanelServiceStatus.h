#pragma once

#include <vector>

#include "model/ServiceStatus.h"
#include "overlay/OverlayWindowManager.h"
#include "panel/SmartPanelModel.h"
#include "panel/SmartPanelSizing.h"
#include "platform/NotificationCenter.h"

namespace velko {

// The outages the smart panel works around, as its status strip's lines: the conversation
// memory kept on this computer, and the language model not answering. Main loop only.
class PanelServiceStatus {
public:
    struct Dependencies {
        MainLoop& loop;
        NotificationCenter& notifications;
        SmartPanelModel& model;
        SmartPanelSizing& sizing;
        OverlayWindowManager& windows;
    };

    explicit PanelServiceStatus(Dependencies deps);
    PanelServiceStatus(const PanelServiceStatus&) = delete;
    PanelServiceStatus& operator=(const PanelServiceStatus&) = delete;

    void setupServiceStatusObservers();
    // The panel ended: outages reach it no more.
    void end() { observers_.clear(); }

private:
    void serviceChanged(Service service, bool available);

    Dependencies deps_;
    std::vector<ObserverToken> observers_;
};

}  // namespace velko
