#pragma once

#include <vector>

#include "platform/MainLoop.h"

namespace velko {

// One-shot calls on the main loop that belong to their owner: each is a timer whose handle the
// owner keeps, so whatever has not fired when the owner dies is cancelled with it, and none runs
// into an object that is gone. Main thread.
class DelayedCalls {
public:
    explicit DelayedCalls(MainLoop& loop) : loop_(loop) {}

    void after(Duration delay, MainLoop::Task task);
    // The next turn of the main loop, after what is queued now.
    void nextTurn(MainLoop::Task task) { after(Duration::zero(), std::move(task)); }
    // Cancels every call that has not run yet.
    void cancelAll() { timers_.clear(); }

private:
    MainLoop& loop_;
    std::vector<TimerHandle> timers_;
};

}  // namespace velko
