#pragma once

#include "link/ConnectionState.h"
#include "platform/Stream.h"

namespace velko {

// The server link's state as observers see it: what the WebSocket manager of the server link
// will offer.
class ConnectionStateSource {
public:
    virtual ~ConnectionStateSource() = default;

    // The current state at once (disconnected before the link was ever opened), then every
    // change, on the main thread; it never fails.
    virtual Stream<ConnectionState> connectionStateSubject() const = 0;
};

}  // namespace velko
