#pragma once

#include <atomic>

#include "platform/MainLoop.h"

namespace velko {

// The server link's stub server as the settings drive it: it sends one fake server response when
// asked, and holds the timer that asks it once a second while the stub is switched on.
class StubServer {
public:
    virtual ~StubServer() = default;
    virtual void sendStubResponse() = 0;

    // Main thread only.
    TimerHandle timer;

    // The stub server of the process, once the server link has installed one.
    static StubServer* installed() { return installed_.load(); }
    static void install(StubServer* server) { installed_.store(server); }

private:
    static inline std::atomic<StubServer*> installed_{nullptr};
};

}  // namespace velko
