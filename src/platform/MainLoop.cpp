/*
 * Implements the loop-independent parts of MainLoop and TimerHandle: the timer entry points build
 * a shared State, hand it to the concrete loop's addTimer(), and return a handle on that same
 * State. Cancelling only flips flags in the State and, if the loop registered one, tells its
 * Canceller. The process-wide loop pointer lives here.
 */
#include "platform/MainLoop.h"

#include <stdexcept>

namespace velko {
namespace {
// Atomic so that installed() and main() can be read from worker threads while tests install and
// restore loops.
std::atomic<MainLoop*> gMain{nullptr};
}

// Cancels the timer this handle held before taking over the other's, so a reassigned handle never
// leaves a timer running unowned.
TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void TimerHandle::cancel() {
    // The exchange makes the Canceller hear of each timer at most once, even when two threads
    // cancel together.
    if (!state_ || state_->cancelled.exchange(true)) return;
    // A one-shot that has already fired is no longer scheduled, so the loop is not told.
    if (state_->canceller && !state_->finished.load()) state_->canceller->timerCancelled(state_);
}

bool TimerHandle::isActive() const {
    return state_ && !state_->cancelled.load() && !state_->finished.load();
}

void MainLoop::dispatch(Task task) {
    if (isMainThread()) {
        task();
    } else {
        post(std::move(task));
    }
}

// A zero interval is what marks the timer as one-shot to the loop.
TimerHandle MainLoop::scheduleOnce(Duration delay, Task task) {
    auto state = std::make_shared<TimerHandle::State>();
    addTimer(Timer{delay, Duration::zero(), std::move(task), state});
    return TimerHandle(state);
}

TimerHandle MainLoop::scheduleRepeating(Duration interval, Task task) {
    // A zero interval would read as one-shot, so a repeating timer needs a positive one.
    if (interval <= Duration::zero())
        throw std::invalid_argument("repeating timer needs an interval");
    auto state = std::make_shared<TimerHandle::State>();
    addTimer(Timer{interval, interval, std::move(task), state});
    return TimerHandle(state);
}

MainLoop& MainLoop::main() {
    MainLoop* loop = installed();
    if (!loop) throw std::logic_error("no main loop is installed");
    return *loop;
}

MainLoop* MainLoop::installed() {
    return gMain.load();
}

void MainLoop::setMain(MainLoop* loop) {
    gMain.store(loop);
}

}  // namespace velko
