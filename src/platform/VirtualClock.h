#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "platform/Clock.h"

namespace velko {

// A clock whose time moves only when a test moves it. Worker threads sleeping on it wake in time
// order, and the clock lets them settle (run until they wait again or finish) before it moves on,
// so "wait 1 s, then 2 s" is tested in no real time.
class VirtualClock final : public Clock {
public:
    // Starts at a fixed calendar time so tests are reproducible.
    explicit VirtualClock(WallTime wallStart = defaultWallStart());

    TimePoint now() const override;
    WallTime wallNow() const override;

    // Moves the calendar (not the monotonic time), e.g. to just before midnight.
    void setWallTime(WallTime wall);

    // What the clock moves through besides its own sleepers: a main loop's timers.
    class Schedule {
    public:
        virtual ~Schedule() = default;
        virtual std::optional<TimePoint> nextDue() const = 0;
        // Runs everything due now; answers whether it ran anything.
        virtual bool runDue() = 0;
    };

    // Moves time forward by `d`, stopping at every sleeper deadline and scheduled item on the way.
    void advance(Duration d, Schedule* schedule = nullptr);
    // Lets workers settle and runs what is due, until nothing more happens at the current time.
    void settle(Schedule* schedule = nullptr);

    static WallTime defaultWallStart();

protected:
    bool isVirtual() const override { return true; }

private:
    void moveTo(TimePoint t);
    void waitForWorkers() const;
    std::optional<TimePoint> nextSleeperDeadline() const;

    std::atomic<TimePoint::rep> ticks_;
    std::atomic<WallTime::rep> wallOffset_;  // wall = monotonic + offset
    // How long settle() waits in real time for workers that are busy with real work (stretched
    // under the sanitizers).
    static constexpr std::chrono::milliseconds kSettleLimit{std::chrono::seconds(20)};
};

}  // namespace velko
