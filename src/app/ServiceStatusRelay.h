#pragma once

#include <map>
#include <optional>
#include <vector>

#include "model/ServiceStatus.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "speech/SpeechToTextManager.h"

namespace velko {

// Tells the bus when an outside service fails and when it works again ("ServiceUnavailable",
// "ServiceRestored"), read from the services' own state: the sound server from the speech
// manager's audio input (lost, then captured again), the language model from whether its latest
// question was answered, the conversation memory's server from whether segments wait in the
// memory fallback. Each change is posted once; every service starts out working. Main loop only.
class ServiceStatusRelay {
public:
    struct Sources {
        const Published<SpeechToTextManager::AudioInput>& audioInput;
        const Published<bool>& lastCallAnswered;
        const Published<bool>& holdingSegmentsOffline;
    };

    ServiceStatusRelay(NotificationCenter& notifications, const Sources& sources);

    // The user left: what the relay says starts over as at a launch, every service working but
    // one its source says is down now. A service it said was down and is not is told restored,
    // so that nothing goes on showing the leaving user's outage.
    void endAccount();

private:
    using AudioInput = SpeechToTextManager::AudioInput;
    static std::map<Service, bool> everyServiceWorking();
    // What an audio input says of the sound server: nothing while starting or stopped.
    static std::optional<bool> soundServerWorks(AudioInput input);
    void update(Service service, bool available);

    NotificationCenter& notifications_;
    const Sources sources_;
    std::map<Service, bool> available_ = everyServiceWorking();
    std::vector<Subscription> subscriptions_;
};

}  // namespace velko
