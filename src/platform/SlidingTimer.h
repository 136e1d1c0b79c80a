#pragma once

#include "platform/MainLoop.h"

namespace velko {

// A one-shot timer that is pushed back far more often than it fires: "two seconds after the last
// text heard", restarted by every text. A restart only moves the deadline; the loop's one timer
// waits out what is left when it comes, so restarting costs the loop no timer and no wake-up.
// It fires at the same moment as a timer cancelled and scheduled anew at each restart.
// Main thread.
class SlidingTimer {
public:
    SlidingTimer(MainLoop& loop, Duration delay, MainLoop::Task task);
    SlidingTimer(const SlidingTimer&) = delete;
    SlidingTimer& operator=(const SlidingTimer&) = delete;

    // Fires `delay` from now, whatever was pending.
    void restart();
    // Fires `delay` after `start` (a moment past), whatever was pending.
    void restartFrom(TimePoint start);
    void cancel();
    bool isActive() const { return timer_.isActive(); }

private:
    void due();

    MainLoop& loop_;
    const Duration delay_;
    const MainLoop::Task task_;
    TimePoint deadline_{};
    TimerHandle timer_;
};

}  // namespace velko
