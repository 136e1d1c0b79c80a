/*
 * Implements the virtual clock. Monotonic time is an atomic tick count that only moves forward,
 * and calendar time is that count plus a stored offset. advance() walks toward its target by
 * jumping to the earliest pending deadline, either a sleeper on this clock or a scheduled item,
 * and lets workers and the schedule settle at each stop. Each move takes the process-wide wait
 * hub's lock, so the waiters it makes due are woken in the same step.
 */
#include "platform/VirtualClock.h"

#include <stdexcept>

#include "platform/RealTimeLimit.h"
#include "platform/WaitHub.h"

namespace velko {

using detail::WaitHub;

namespace {
// Far from zero, so code that subtracts intervals from "now" never underflows.
constexpr TimePoint kMonotonicStart{std::chrono::hours(24 * 365)};
}  // namespace

WallTime VirtualClock::defaultWallStart() {
    // Monday 2026-01-05 09:00:00 UTC.
    return WallTime{std::chrono::seconds(1767603600)};
}

// ticks_ must be set before setWallTime, because setWallTime derives the offset from now().
VirtualClock::VirtualClock(WallTime wallStart)
    : ticks_(kMonotonicStart.time_since_epoch().count()) {
    setWallTime(wallStart);
}

TimePoint VirtualClock::now() const {
    return TimePoint{TimePoint::duration{ticks_.load()}};
}

WallTime VirtualClock::wallNow() const {
    auto sinceStart = std::chrono::duration_cast<WallTime::duration>(now().time_since_epoch());
    return WallTime{sinceStart + WallTime::duration{wallOffset_.load()}};
}

// The offset is the requested wall time minus the current monotonic time, so wallNow() returns
// `wall` at once and then advances with the monotonic ticks.
void VirtualClock::setWallTime(WallTime wall) {
    auto sinceStart = std::chrono::duration_cast<WallTime::duration>(now().time_since_epoch());
    wallOffset_.store((wall.time_since_epoch() - sinceStart).count());
}

// An earlier `t` leaves the time unchanged but still wakes any due waiters. The ticks change under
// the hub mutex, so a waiter testing its deadline under that lock sees either the old time or the
// new one; `changed` is notified after unlocking.
void VirtualClock::moveTo(TimePoint t) {
    auto& hub = WaitHub::instance();
    {
        std::lock_guard lock(hub.mutex);
        if (t > now()) ticks_.store(t.time_since_epoch().count());
        hub.wakeDueLocked();
    }
    hub.changed.notify_all();
}

void VirtualClock::waitForWorkers() const {
    if (!WaitHub::instance().waitUntilSettled(realTimeLimit(kSettleLimit))) {
        throw std::runtime_error("VirtualClock: worker tasks did not settle in real time");
    }
}

// Skips waiters of other clocks, waiters already woken, and waiters with no deadline.
std::optional<TimePoint> VirtualClock::nextSleeperDeadline() const {
    auto& hub = WaitHub::instance();
    std::lock_guard lock(hub.mutex);
    std::optional<TimePoint> next;
    for (const auto* waiter : hub.waiters) {
        if (waiter->clock != this || waiter->woken || waiter->deadline == never()) continue;
        if (!next || waiter->deadline < *next) next = waiter->deadline;
    }
    return next;
}

// Each round first waits for the workers. The loop repeats while runDue() ran something, since a
// run item may start worker activity or make further items due.
void VirtualClock::settle(Schedule* schedule) {
    do {
        waitForWorkers();
    } while (schedule && schedule->runDue());
}

// The target is fixed before the loop. For example, advance(3 s) with sleepers due at +1 s and +2
// s moves to +1 s and settles, moves to +2 s and settles, then moves to +3 s and settles. A
// deadline beyond the target is not reached.
void VirtualClock::advance(Duration d, Schedule* schedule) {
    const TimePoint target = now() + d;
    for (;;) {
        settle(schedule);
        std::optional<TimePoint> next = nextSleeperDeadline();
        if (schedule) {
            auto due = schedule->nextDue();
            if (due && (!next || *due < *next)) next = due;
        }
        if (!next || *next > target) break;
        moveTo(*next);
    }
    moveTo(target);
    settle(schedule);
}

}  // namespace velko
