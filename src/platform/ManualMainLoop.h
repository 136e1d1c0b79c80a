#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/FunctionRef.h"
#include "platform/MainLoop.h"
#include "platform/RealTimeLimit.h"
#include "platform/VirtualClock.h"

namespace velko {

// The main loop of tests: nothing runs until the test says so, and time is virtual.
// `advance(8s)` runs every posted task and timer that falls due, in time order (including those
// they schedule), and lets worker tasks sleeping on the clock wake and settle on the way.
// Installs itself as MainLoop::main() while it lives.
class ManualMainLoop final : public MainLoop, private VirtualClock::Schedule {
public:
    explicit ManualMainLoop(WallTime wallStart = VirtualClock::defaultWallStart());
    ~ManualMainLoop() override;

    void post(Task task) override;
    bool isMainThread() const override { return std::this_thread::get_id() == thread_; }
    Clock& clock() override { return clock_; }
    VirtualClock& virtualClock() { return clock_; }

    // Runs what is due now, letting workers settle, until nothing is left.
    void runUntilIdle();
    // Moves virtual time forward by `d`, running everything that falls due on the way.
    void advance(Duration d);
    // For real I/O (a fake server answering): runs due work until `condition` holds or the
    // real-time limit passes, without moving virtual time. Answers whether it held. The default
    // limit is a safety net, stretched under the sanitizers; a given one is taken as it is.
    bool runUntil(FunctionRef<bool()> condition,
                  std::chrono::milliseconds realLimit = realTimeLimit(std::chrono::seconds(10)));

    // Timers still scheduled (cancelled ones excluded).
    size_t pendingTimerCount() const;
    // Posted tasks and timers run so far: what would each have woken the real loop.
    size_t tasksRun() const { return tasksRun_.load(); }

private:
    struct Entry {
        Task task;
        Duration interval;
        std::shared_ptr<TimerHandle::State> state;  // null for a posted task
    };
    using Queue = std::multimap<std::pair<TimePoint, uint64_t>, Entry>;

    void addTimer(Timer timer) override;
    void insert(TimePoint due, Entry entry);
    std::optional<TimePoint> nextDue() const override;
    bool runDue() override;

    VirtualClock clock_;
    std::thread::id thread_;
    mutable std::mutex mutex_;
    Queue queue_;
    uint64_t sequence_ = 0;
    std::atomic<size_t> tasksRun_{0};
    MainLoop* previous_;
};

}  // namespace velko
