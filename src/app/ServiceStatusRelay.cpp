/*
 * Watches three published sources and posts serviceUnavailable or serviceRestored when a service's
 * known state flips. available_ keeps the last state told for each service, starting with every
 * service working. update posts only on a change. endAccount recomputes the states from the
 * sources' current values and sends them through the same path.
 */
#include "app/ServiceStatusRelay.h"

namespace velko {

ServiceStatusRelay::ServiceStatusRelay(NotificationCenter& notifications, const Sources& sources)
    : notifications_(notifications), sources_(sources) {
    // Starting says nothing yet; a capture running again is the sound server back.
    subscriptions_.push_back(sources.audioInput.subscribe([this](AudioInput input) {
        // A starting or stopped input gives no reading and leaves the sound server's state as it
        // was.
        if (const auto works = soundServerWorks(input)) update(Service::soundServer, *works);
    }));
    subscriptions_.push_back(sources.lastCallAnswered.subscribe(
        [this](bool answered) { update(Service::languageModel, answered); }));
    subscriptions_.push_back(sources.holdingSegmentsOffline.subscribe(
        [this](bool holding) { update(Service::conversationMemory, !holding); }));
}

void ServiceStatusRelay::endAccount() {
    // A relay built now would start from every service working and read its sources at once.
    auto fresh = everyServiceWorking();
    if (const auto works = soundServerWorks(sources_.audioInput.get())) {
        fresh[Service::soundServer] = *works;
    }
    fresh[Service::languageModel] = sources_.lastCallAnswered.get();
    fresh[Service::conversationMemory] = !sources_.holdingSegmentsOffline.get();
    // Going through update posts only differences from what was last told: a service told down
    // that works now is told restored, and one still down stays silent.
    for (const auto& [service, available] : fresh) update(service, available);
}

std::map<Service, bool> ServiceStatusRelay::everyServiceWorking() {
    return {{Service::soundServer, true},
            {Service::languageModel, true},
            {Service::conversationMemory, true}};
}

std::optional<bool> ServiceStatusRelay::soundServerWorks(AudioInput input) {
    if (input == AudioInput::unavailable) return false;
    if (input == AudioInput::meetingAudio || input == AudioInput::microphone) return true;
    return std::nullopt;
}

void ServiceStatusRelay::update(Service service, bool available) {
    // Every caller passes one of the three services that everyServiceWorking puts in the map, so
    // at() always finds its entry.
    bool& known = available_.at(service);
    if (known == available) return;
    known = available;
    notifications_.post(available ? ServiceNotifications::serviceRestored
                                  : ServiceNotifications::serviceUnavailable,
                        service);
}

}  // namespace velko
