#pragma once

#include "platform/MainLoop.h"

namespace velko {

// The server link's stub server as the settings drive it: it sends one fake server response when
// asked, and holds the timer that asks it once a second while the stub is switched on.
class StubServer {
public:
    virtual ~StubServer() = default;
    virtual void sendStubResponse() = 0;

    // Starts or stops the once-a-second responses on `loop`. The timer lives in the stub, so at
    // most one runs however many switches turn the stub on, and it ends with the stub.
    void switchTimer(bool on, MainLoop& loop) {
        timer = on ? loop.scheduleRepeating(seconds(1.0), [this] { sendStubResponse(); })
                   : TimerHandle();
    }

    // Main thread only.
    TimerHandle timer;
};

}  // namespace velko
