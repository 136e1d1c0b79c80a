#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/Clock.h"

namespace velko {

// A scheduled timer. Cancels its timer when destroyed, so a timer never outlives the object
// that owns the handle. Safe to cancel from any thread, and after the loop is gone.
class [[nodiscard]] TimerHandle {
public:
    struct State;
    // How a loop hears of a cancel, to stop the timer at once rather than wake for it when it
    // would have fired. Called on the cancelling thread, once; it must outlive its loop (a
    // handle may be cancelled after the loop is gone) and then do nothing.
    class Canceller {
    public:
        virtual ~Canceller() = default;
        virtual void timerCancelled(const std::shared_ptr<State>& state) = 0;
    };
    struct State {
        std::atomic<bool> cancelled{false};
        std::atomic<bool> finished{false};  // a one-shot timer that has fired
        // Set by the loop in addTimer(), before the handle is handed out; a loop without one
        // drops a cancelled timer when it comes due.
        std::shared_ptr<Canceller> canceller;
    };

    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    TimerHandle(TimerHandle&&) noexcept = default;
    TimerHandle& operator=(TimerHandle&& other) noexcept;
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    ~TimerHandle() { cancel(); }

    void cancel();
    // Whether the timer will still fire.
    bool isActive() const;

private:
    std::shared_ptr<State> state_;
};

// The main thread's queue and timers. Views, published state, notification observers and every
// repeating timer live here; work from other threads comes back through post().
class MainLoop {
public:
    using Task = std::function<void()>;

    virtual ~MainLoop() = default;

    // Queues `task` to run on the main thread after what is already queued. Thread-safe.
    virtual void post(Task task) = 0;
    // Runs `task` now when called on the main thread, else posts it.
    void dispatch(Task task);

    TimerHandle scheduleOnce(Duration delay, Task task);
    TimerHandle scheduleRepeating(Duration interval, Task task);

    virtual bool isMainThread() const = 0;
    virtual Clock& clock() = 0;

    // The loop of the process: the Qt loop in the app, a manual loop in tests.
    static MainLoop& main();
    static void setMain(MainLoop* loop);
    // The loop of the process, or null while none is installed.
    static MainLoop* installed();

protected:
    struct Timer {
        Duration delay;
        Duration interval;  // zero for a one-shot timer
        Task task;
        std::shared_ptr<TimerHandle::State> state;
    };
    // Thread-safe. The loop runs `timer.task` on the main thread while the state is not cancelled.
    virtual void addTimer(Timer timer) = 0;
};

}  // namespace velko
