#pragma once

#include <exception>
#include <functional>
#include <string>

#include "link/ConnectionStateSource.h"
#include "link/ServerPayload.h"
#include "platform/Stream.h"

namespace velko {

// The streaming link as the data pipeline uses it: the WebSocket manager of the server link.
class StreamingLink : public ConnectionStateSource {
public:
    // Called on the main loop: null when sent, else the failure.
    using SendCompletion = std::function<void(std::exception_ptr)>;

    // Brings the link to life (it then dials by itself); later calls do nothing. Main thread.
    virtual void activate() = 0;
    // Main thread. Throws when the link cannot be opened now.
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    // Sends, or keeps while not connected and fails; any thread.
    virtual void send(ServerPayload payload, SendCompletion done) = 0;
    // Every response received, on the main thread.
    virtual Stream<ServerResponse> responseSubject() const = 0;
    virtual const std::string& sessionId() const = 0;
};

}  // namespace velko
