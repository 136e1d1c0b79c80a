#pragma once

#include <vector>

#include "platform/MainLoop.h"

namespace velko {

// Steps an object runs a while later on the main loop. Each is a one-shot timer whose handle the
// object keeps, so that none runs into an object that is gone.
class DelayedSteps {
public:
    explicit DelayedSteps(MainLoop& loop) : loop_(loop) {}

    void after(Duration delay, MainLoop::Task task) {
        std::erase_if(pending_, [](const TimerHandle& handle) { return !handle.isActive(); });
        pending_.push_back(loop_.scheduleOnce(delay, std::move(task)));
    }
    // The next turn of the main loop, after what is queued now.
    void nextTurn(MainLoop::Task task) { after(Duration::zero(), std::move(task)); }

private:
    MainLoop& loop_;
    std::vector<TimerHandle> pending_;
};

}  // namespace velko
