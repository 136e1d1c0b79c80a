#include "platform/qt/QtMainLoop.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/CaughtTask.h"
#include "platform/qt/QueuedCall.h"

namespace velko {

// The loop's timers as Qt timers of one object: starting one costs Qt a timer id and no object,
// connection or deferred delete, which matters for the many one-shots (a frame of an animation,
// a pause after speech) that live a few milliseconds each.
class QtMainLoop::Timers final : public QObject {
public:
    void start(Timer timer) {
        if (timer.state->cancelled.load()) return;
        const int id = startTimer(wholeMilliseconds(timer.delay), Qt::PreciseTimer);
        if (id == 0) return;
        const bool restartAtInterval =
            timer.interval > Duration::zero() && timer.interval != timer.delay;
        running_.push_back(Running{id, timer.interval, restartAtInterval, std::move(timer.task),
                                   std::move(timer.state)});
    }

    // Stops the timer of `state` at once, if it still runs.
    void drop(const TimerHandle::State* state) {
        const auto it = std::find_if(running_.begin(), running_.end(),
                                     [state](const Running& r) { return r.state.get() == state; });
        if (it == running_.end()) return;
        killTimer(it->id);
        // Its task goes once the list is whole again: what the task holds may cancel more.
        const Running dropped = take(it);
    }

    std::size_t qtTimerCount() {
        auto* dispatcher = QAbstractEventDispatcher::instance(thread());
        return dispatcher ? static_cast<std::size_t>(dispatcher->registeredTimers(this).size()) : 0;
    }

protected:
    void timerEvent(QTimerEvent* event) override {
        const int id = event->timerId();
        const auto it = std::find_if(running_.begin(), running_.end(),
                                     [id](const Running& r) { return r.id == id; });
        if (it == running_.end()) return;
        if (it->interval == Duration::zero()) {
            killTimer(id);
            const Running fired = take(it);
            fired.state->finished.store(true);
            // Cancelled on another thread, its stop still on the way.
            if (!fired.state->cancelled.load()) runCaught(fired.task, "main-loop task");
            return;
        }
        if (it->state->cancelled.load()) {
            drop(it->state.get());
            return;
        }
        if (it->restartAtInterval) {
            killTimer(id);
            it->id = startTimer(wholeMilliseconds(it->interval), Qt::PreciseTimer);
            it->restartAtInterval = false;
        }
        // The task may cancel its own timer, or start others (which moves the list): it runs
        // out of the list and goes back if its timer still runs.
        const auto state = it->state;
        Task task = std::move(it->task);
        runCaught(task, "main-loop task");
        const auto still = std::find_if(running_.begin(), running_.end(),
                                        [&state](const Running& r) { return r.state == state; });
        if (still != running_.end()) still->task = std::move(task);
    }

private:
    struct Running {
        int id;
        Duration interval;  // zero for a one-shot timer
        bool restartAtInterval;
        Task task;
        std::shared_ptr<TimerHandle::State> state;
    };

    // Whole milliseconds, rounded up: a timer must never fire before its time (a rate limit's
    // clearing timer that came early would find the limit still running).
    static std::chrono::milliseconds wholeMilliseconds(Duration d) {
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(d),
                        std::chrono::milliseconds::zero());
    }

    Running take(std::vector<Running>::iterator it) {
        Running taken = std::move(*it);
        *it = std::move(running_.back());
        running_.pop_back();
        return taken;
    }

    std::vector<Running> running_;  // a handful at a time
};

// Outlives the loop in the handles' states. Only the GUI thread ends the loop, so there it reads
// the loop without the lock (a task the stop destroys may cancel other timers in turn); other
// threads take the lock and hand the stop to the GUI thread.
class QtMainLoop::Canceller final : public TimerHandle::Canceller {
public:
    Canceller(Timers* timers, std::thread::id thread) : timers_(timers), thread_(thread) {}

    void timerCancelled(const std::shared_ptr<TimerHandle::State>& state) override {
        if (std::this_thread::get_id() == thread_) {
            if (timers_) timers_->drop(state.get());
            return;
        }
        const std::lock_guard lock(mutex_);
        // The state goes along so that its address names no other timer when the stop arrives.
        if (timers_)
            invokeQueued(timers_, [timers = timers_, state] { timers->drop(state.get()); });
    }

    void loopGone() {
        const std::lock_guard lock(mutex_);
        timers_ = nullptr;
    }

private:
    std::mutex mutex_;
    Timers* timers_;
    const std::thread::id thread_;
};

QtMainLoop::QtMainLoop()
    : thread_(std::this_thread::get_id()),
      timers_(std::make_unique<Timers>()),
      canceller_(std::make_shared<Canceller>(timers_.get(), thread_)) {}

QtMainLoop::~QtMainLoop() {
    canceller_->loopGone();
}

void QtMainLoop::post(Task task) {
    invokeQueued(timers_.get(), [task = std::move(task)] { runCaught(task, "main-loop task"); });
}

void QtMainLoop::addTimer(Timer timer) {
    timer.state->canceller = canceller_;
    if (isMainThread()) {
        timers_->start(std::move(timer));
    } else {
        invokeQueued(timers_.get(), [timers = timers_.get(), timer = std::move(timer)]() mutable {
            timers->start(std::move(timer));
        });
    }
}

std::size_t QtMainLoop::qtTimerCount() const {
    return timers_->qtTimerCount();
}

}  // namespace velko
