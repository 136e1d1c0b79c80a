/*
 * Runs a task once a delay has passed since the latest restart: restarting only moves the
 * deadline, and the single scheduled callback, when it fires before that deadline, reschedules
 * itself for the time still left.
 */
#include "platform/SlidingTimer.h"

#include <algorithm>

#include "platform/MainLoopAffinity.h"

namespace velko {

SlidingTimer::SlidingTimer(MainLoop& loop, Duration delay, MainLoop::Task task)
    : loop_(loop), delay_(delay), task_(std::move(task)) {}

void SlidingTimer::restart() {
    restartFrom(loop_.clock().now());
}

void SlidingTimer::restartFrom(TimePoint start) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    deadline_ = start + delay_;
    // An active timer is left as it is; due() will see the later deadline.
    if (timer_.isActive()) return;
    const Duration left = deadline_ - loop_.clock().now();
    timer_ = loop_.scheduleOnce(std::max(left, Duration::zero()), [this] { due(); });
}

void SlidingTimer::cancel() {
    timer_.cancel();
}

void SlidingTimer::due() {
    const TimePoint now = loop_.clock().now();
    if (now < deadline_) {
        timer_ = loop_.scheduleOnce(deadline_ - now, [this] { due(); });
        return;
    }
    task_();
}

}  // namespace velko
