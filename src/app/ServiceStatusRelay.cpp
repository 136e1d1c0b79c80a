#include "app/ServiceStatusRelay.h"

namespace velko {

ServiceStatusRelay::ServiceStatusRelay(NotificationCenter& notifications, const Sources& sources)
    : notifications_(notifications) {
    using AudioInput = SpeechToTextManager::AudioInput;
    // Starting says nothing yet; a capture running again is the sound server back.
    subscriptions_.push_back(sources.audioInput.subscribe([this](AudioInput input) {
        if (input == AudioInput::unavailable) update(Service::soundServer, false);
        if (input == AudioInput::meetingAudio || input == AudioInput::microphone) {
            update(Service::soundServer, true);
        }
    }));
    subscriptions_.push_back(sources.lastCallAnswered.subscribe(
        [this](bool answered) { update(Service::languageModel, answered); }));
    subscriptions_.push_back(sources.holdingSegmentsOffline.subscribe(
        [this](bool holding) { update(Service::conversationMemory, !holding); }));
}

void ServiceStatusRelay::update(Service service, bool available) {
    bool& known = available_.at(service);
    if (known == available) return;
    known = available;
    notifications_.post(available ? ServiceNotifications::serviceRestored
                                  : ServiceNotifications::serviceUnavailable,
                        service);
}

}  // namespace velko
