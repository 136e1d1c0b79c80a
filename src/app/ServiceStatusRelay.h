#pragma once

#include <map>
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

private:
    void update(Service service, bool available);

    NotificationCenter& notifications_;
    std::map<Service, bool> available_{{Service::soundServer, true},
                                       {Service::languageModel, true},
                                       {Service::conversationMemory, true}};
    std::vector<Subscription> subscriptions_;
};

}  // namespace velko
