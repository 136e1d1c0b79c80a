#pragma once

#include <vector>

#include "platform/MainLoop.h"

namespace velko {

// One-shot calls on the main loop that belong to their owner: whatever has not fired when the
// owner dies is cancelled with it. Main thread.
class DelayedCalls {
public:
    explicit DelayedCalls(MainLoop& loop) : loop_(loop) {}

    void after(Duration delay, MainLoop::Task task);

private:
    MainLoop& loop_;
    std::vector<TimerHandle> timers_;
};

}  // namespace velko
