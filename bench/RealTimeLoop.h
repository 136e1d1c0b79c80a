#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/MainLoop.h"

namespace velko {

// A main loop on the real clock, run by a thread of its own, without Qt: for benchmarks whose
// waits must take the wall time they take in the app. (The test loop's virtual time stands still
// while a worker is busy with real requests, so a wait that overlaps them costs nothing there.)
class RealTimeLoop final : public MainLoop {
public:
    RealTimeLoop() : thread_([this] { run(); }) {}
    ~RealTimeLoop() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    RealTimeLoop(const RealTimeLoop&) = delete;
    RealTimeLoop& operator=(const RealTimeLoop&) = delete;

    void post(Task task) override {
        addTimer(Timer{Duration::zero(), Duration::zero(), std::move(task),
                       std::make_shared<TimerHandle::State>()});
    }
    bool isMainThread() const override { return std::this_thread::get_id() == thread_.get_id(); }
    Clock& clock() override { return Clock::system(); }

protected:
    void addTimer(Timer timer) override {
        std::lock_guard lock(mutex_);
        queue_.emplace(std::pair{Clock::system().now() + timer.delay, sequence_++},
                       std::move(timer));
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (queue_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const auto first = queue_.begin();
            const Duration left = first->first.first - Clock::system().now();
            if (left > Duration::zero()) {
                wake_.wait_for(lock, left);
                continue;
            }
            Timer timer = std::move(first->second);
            queue_.erase(first);
            if (timer.state->cancelled) continue;
            lock.unlock();
            timer.task();
            lock.lock();
            if (timer.interval > Duration::zero()) {
                queue_.emplace(std::pair{Clock::system().now() + timer.interval, sequence_++},
                               std::move(timer));
            } else {
                timer.state->finished = true;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::pair<TimePoint, std::uint64_t>, Timer> queue_;
    std::uint64_t sequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts running at once
};

}  // namespace velko
