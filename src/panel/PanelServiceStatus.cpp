#include "panel/PanelServiceStatus.h"

namespace velko {

PanelServiceStatus::PanelServiceStatus(Dependencies deps) : deps_(deps) {}

void PanelServiceStatus::setupServiceStatusObservers() {
    auto& bus = deps_.notifications;
    observers_.push_back(
        bus.observe<Service>(ServiceNotifications::serviceUnavailable, deps_.loop,
                             [this](const Service& service) { serviceChanged(service, false); }));
    observers_.push_back(
        bus.observe<Service>(ServiceNotifications::serviceRestored, deps_.loop,
                             [this](const Service& service) { serviceChanged(service, true); }));
}

void PanelServiceStatus::serviceChanged(Service service, bool available) {
    if (service == Service::soundServer) return;  // its error tip says it
    deps_.model.update([service, available](SmartPanelFields& f) {
        (service == Service::conversationMemory ? f.memoryOffline : f.aiUnavailable) = !available;
    });
    // A hidden panel is sized when it shows; its window is not brought out for a status line.
    if (deps_.windows.isSmartPanelActive()) deps_.sizing.recalculatePanelHeight();
}

}  // namespace velko
