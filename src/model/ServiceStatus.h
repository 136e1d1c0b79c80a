#pragma once

#include "platform/Channel.h"

namespace velko {

// The services outside Velko whose outages the user is told of, and told again when they end.
enum class Service { soundServer, languageModel, conversationMemory };

// The outages on the notification bus; payload: the Service. Posted on a change only.
struct ServiceNotifications {
    // The service fails: what depends on it is degraded until it is restored.
    static constexpr Channel<Service> serviceUnavailable{"ServiceUnavailable"};
    // The service works again: what was shown about its failure goes.
    static constexpr Channel<Service> serviceRestored{"ServiceRestored"};
};

}  // namespace velko
