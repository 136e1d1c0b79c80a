#pragma once

#include <memory>
#include <vector>

#include "platform/MainLoop.h"

namespace velko {

// One-shot calls on the main loop that belong to their owner: each is a timer whose handle the
// owner keeps, so whatever has not fired when the owner dies is cancelled with it, and none runs
// into an object that is gone. A cancelled call also lets go of what it captured at once, not when
// its time would have come: a panel or a view captured by a pending call dies with its owner.
// Main thread.
class DelayedCalls {
public:
    explicit DelayedCalls(MainLoop& loop) : loop_(loop) {}

    void after(Duration delay, MainLoop::Task task);
    // The next turn of the main loop, after what is queued now.
    void nextTurn(MainLoop::Task task) { after(Duration::zero(), std::move(task)); }
    // Cancels every call that has not run yet.
    void cancelAll() { calls_.clear(); }

private:
    struct Call {
        TimerHandle timer;
        // The loop's timer holds only a weak reference: the task and its captures are ours.
        std::shared_ptr<MainLoop::Task> task;
    };

    MainLoop& loop_;
    std::vector<Call> calls_;
};

}  // namespace velko
