/*
 * Keeps every posted task and timer in one queue ordered by due time and then insertion sequence.
 * VirtualClock drives it through nextDue() and runDue() while settling or advancing. Tasks run
 * outside the queue lock, so they may post and schedule more work, and repeating timers are put
 * back after each firing.
 */
#include "platform/ManualMainLoop.h"

#include "platform/CaughtTask.h"
#include "platform/WaitHub.h"

namespace velko {

// main() throws logic_error when no loop is installed, so the previous loop is null in that case;
// it is restored on destruction, so nested loops must be destroyed in reverse order.
ManualMainLoop::ManualMainLoop(WallTime wallStart)
    : clock_(wallStart), thread_(std::this_thread::get_id()), previous_(nullptr) {
    try {
        previous_ = &MainLoop::main();
    } catch (const std::logic_error&) {
        previous_ = nullptr;
    }
    MainLoop::setMain(this);
}

ManualMainLoop::~ManualMainLoop() {
    MainLoop::setMain(previous_);
}

void ManualMainLoop::insert(TimePoint due, Entry entry) {
    {
        std::lock_guard lock(mutex_);
        // The sequence number breaks ties, so entries due at the same instant run in the order
        // they were added.
        queue_.emplace(std::make_pair(due, sequence_++), std::move(entry));
    }
    // A test blocked in runUntil() waits on the hub: tell it there is work.
    detail::WaitHub::instance().changed.notify_all();
}

void ManualMainLoop::post(Task task) {
    insert(clock_.now(), Entry{std::move(task), {}, nullptr});
}

void ManualMainLoop::addTimer(Timer timer) {
    insert(clock_.now() + timer.delay, Entry{std::move(timer.task), timer.interval, timer.state});
}

// Cancelled timers are skipped, so the clock never wakes for a timer that will not run.
std::optional<TimePoint> ManualMainLoop::nextDue() const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : queue_) {
        if (!entry.state || !entry.state->cancelled.load()) return key.first;
    }
    return std::nullopt;
}

bool ManualMainLoop::runDue() {
    bool ran = false;
    for (;;) {
        std::unique_lock lock(mutex_);
        auto it = queue_.begin();
        // Stops at the first entry due later than the virtual now; the lock is released before the
        // task runs so that it can call insert().
        if (it == queue_.end() || it->first.first > clock_.now()) break;
        const TimePoint due = it->first.first;
        Entry entry = std::move(it->second);
        queue_.erase(it);
        lock.unlock();

        // A cancelled timer is dropped here without counting as run.
        if (entry.state && entry.state->cancelled.load()) continue;
        ran = true;
        ++tasksRun_;
        // Marked finished before it runs, so inside its own task isActive() is false and cancel()
        // does not call the canceller.
        if (entry.state && entry.interval == Duration::zero()) entry.state->finished.store(true);
        runCaught(entry.task, "main-loop task");
        // Checked again after running, because the task may have cancelled its own timer.
        if (entry.state && entry.interval > Duration::zero() && !entry.state->cancelled.load()) {
            // Repeating timers keep their cadence: the next firing is one interval after this one.
            const TimePoint next = due + entry.interval;
            // For example, due at 5s with a 5s interval, it is next due at 10s however late it
            // ran; if now is already 20s, this same loop fires it again at 10, 15 and 20s.
            insert(next, std::move(entry));
        }
    }
    return ran;
}

void ManualMainLoop::runUntilIdle() {
    clock_.settle(this);
}

void ManualMainLoop::advance(Duration d) {
    clock_.advance(d, this);
}

// Waits in 5 ms slices on the shared hub, which insert() notifies, and checks once more after the
// deadline, so a condition that became true during the last wait is still seen.
bool ManualMainLoop::runUntil(FunctionRef<bool()> condition, std::chrono::milliseconds realLimit) {
    auto& hub = detail::WaitHub::instance();
    const auto deadline = std::chrono::steady_clock::now() + realLimit;
    for (;;) {
        runUntilIdle();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) break;
        // Short slices: a notification can slip in between the check above and this wait.
        std::unique_lock lock(hub.mutex);
        hub.changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    runUntilIdle();
    return condition();
}

// Only entries with a State are timers; posted tasks are not counted.
size_t ManualMainLoop::pendingTimerCount() const {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const auto& [key, entry] : queue_) {
        if (entry.state && !entry.state->cancelled.load()) ++count;
    }
    return count;
}

}  // namespace velko
