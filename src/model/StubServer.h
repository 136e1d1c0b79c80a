#pragma once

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
};

}  // namespace velko
