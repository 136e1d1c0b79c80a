#include "platform/TaskPool.h"

#include <pthread.h>

#include <algorithm>
#include <string>

#include "platform/CaughtTask.h"
#include "platform/WaitHub.h"

namespace velko {

using detail::WaitHub;

TaskPool::TaskPool(size_t maxThreads) : maxThreads_(maxThreads < 1 ? 1 : maxThreads) {}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
    // Work that never ran no longer counts as pending.
    size_t dropped = 0;
    for (auto& queue : queues_) dropped += queue.size();
    if (dropped) WaitHub::instance().addBusy(-static_cast<int>(dropped));
}

void TaskPool::post(std::function<void()> job, TaskPriority priority) {
    // Queued work counts as busy, so a virtual clock waits for it before moving time.
    WaitHub::instance().addBusy(1);
    {
        std::lock_guard lock(mutex_);
        queues_[static_cast<int>(priority)].push_back(std::move(job));
        size_t queued = 0;
        for (const auto& queue : queues_) queued += queue.size();
        if (queued > waiting_ && threads_.size() < maxThreads_) {
            threads_.emplace_back([this] { workerLoop(); });
        }
    }
    wake_.notify_one();
}

void TaskPool::workerLoop() {
    // Named so that a profile or /proc tells the pool's work from the rest of the process.
    pthread_setname_np(pthread_self(), "worker");
    WaitHub::setCurrentThreadCounted(true);
    std::unique_lock lock(mutex_);
    for (;;) {
        auto queue = std::find_if(std::rbegin(queues_), std::rend(queues_),
                                  [](const auto& q) { return !q.empty(); });
        if (queue == std::rend(queues_)) {
            if (stopping_) return;
            if (running_ == 0) idle_.notify_all();
            ++waiting_;
            wake_.wait(lock);
            --waiting_;
            continue;
        }
        auto job = std::move(queue->front());
        queue->pop_front();
        ++running_;
        lock.unlock();
        runCaught(job, "background task");
        job = nullptr;  // release captured state before counting the work as done
        WaitHub::instance().addBusy(-1);
        lock.lock();
        --running_;
    }
}

bool TaskPool::waitUntilIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] {
        return running_ == 0 && std::all_of(std::begin(queues_), std::end(queues_),
                                            [](const auto& q) { return q.empty(); });
    });
}

TaskPool& TaskPool::shared() {
    static auto* pool = new TaskPool();
    return *pool;
}

}  // namespace velko
