#pragma once

#include <random>

#include "link/WebSocketManager.h"
#include "model/StubServer.h"
#include "platform/DelayedCalls.h"

namespace velko {

// Stands in for the streaming server's feedback: while switched on, one canned response a second,
// published on the link 50 ms after it is made. It opens no socket; the link it publishes on comes
// to life with the first response. Main thread.
class StubWebSocketServer final : public StubServer {
public:
    static constexpr Duration responseDelay = std::chrono::milliseconds(50);

    StubWebSocketServer(WebSocketManager& link, MainLoop& loop);

    void sendStubResponse() override;
    // One response as the stub makes it.
    ServerResponse makeResponse();

private:
    WebSocketManager& link_;
    MainLoop& loop_;
    std::mt19937 random_;
    DelayedCalls delayed_;
};

}  // namespace velko
