#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/Future.h"

namespace velko {

// The urgency of background work; higher runs first when work queues up.
enum class TaskPriority { background = 0, utility = 1, normal = 2, userInitiated = 3 };

// The thread pool for the system's asynchronous work. Work may block (a network call, a sleep on
// the Clock): the pool grows while every thread is busy, up to its limit, so blocking work never
// starves the rest.
class TaskPool {
public:
    explicit TaskPool(size_t maxThreads = 64);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs `work` on a worker; its value or exception arrives through the future.
    template <class Work>
    auto run(Work work, TaskPriority priority = TaskPriority::normal)
        -> Future<std::invoke_result_t<Work&>> {
        using T = std::invoke_result_t<Work&>;
        Promise<T> promise;
        auto future = promise.future();
        post([promise, work = std::move(work)]() mutable { fulfil(promise, work); }, priority);
        return future;
    }

    // Runs `job` on a worker; an exception it throws is logged and dropped.
    void post(std::function<void()> job, TaskPriority priority = TaskPriority::normal);

    // Waits until no work is queued or running, work that work posts included, or until
    // `deadline`; answers whether the pool went idle. For the end of the process.
    bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);

    // The pool of the process; never destroyed, like the services that use it.
    static TaskPool& shared();

private:
    void workerLoop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queues_[4];
    std::vector<std::thread> threads_;
    size_t waiting_ = 0;  // workers waiting for work
    size_t running_ = 0;
    size_t maxThreads_;
    bool stopping_ = false;
};

}  // namespace velko
