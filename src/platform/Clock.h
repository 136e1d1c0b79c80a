#pragma once

#include <chrono>
#include <functional>

#include "platform/Cancellation.h"

namespace velko {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Converts fractional seconds (the unit most of our settings speak) to a Duration.
constexpr Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
constexpr double toSeconds(Duration d) {
    return std::chrono::duration<double>(d).count();
}

enum class WaitResult { ready, timedOut, cancelled };

// Time, and every wait that depends on it. All timers, polls, retries and back-offs of the
// system wait through a Clock, so tests can swap in a VirtualClock and never sleep.
//
// Waits are condition waits on one process-wide hub: whoever makes a waited-for condition true
// (a future fulfilled, a token cancelled, virtual time moved) calls wakeWaiters(). The hub also
// counts how many pool workers are running rather than waiting, which is how a virtual clock
// knows that the workers have settled before it moves time again.
class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time, for deadlines and intervals.
    virtual TimePoint now() const = 0;
    // Calendar time, for timestamps and day boundaries.
    virtual WallTime wallNow() const = 0;

    // Blocks until `ready()` answers true, `deadline` passes on this clock, or `token` is
    // cancelled; `ready` may be empty (a plain sleep). `ready` runs with the hub's lock held, on
    // any thread: it must be cheap, thread-safe, and must not call wakeWaiters().
    WaitResult waitUntil(TimePoint deadline, const std::function<bool()>& ready,
                         const CancellationToken& token = {});
    WaitResult waitFor(Duration timeout, const std::function<bool()>& ready,
                       const CancellationToken& token = {});

    // Sleeps; answers false when the token was cancelled first.
    bool sleepFor(Duration d, const CancellationToken& token = {});
    bool sleepUntil(TimePoint deadline, const CancellationToken& token = {});

    // Re-checks every waiter's condition. Call after making a waited-for condition true.
    static void wakeWaiters();

    // The real clock of the process.
    static Clock& system();

    static constexpr TimePoint never() { return TimePoint::max(); }

protected:
    // A virtual clock's deadlines pass only when the test moves time, never in real time.
    virtual bool isVirtual() const { return false; }
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

}  // namespace velko
