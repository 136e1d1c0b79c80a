#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/TaskPool.h"

namespace velko {

// Ordered asynchronous work: jobs run one at a time, in the order they were queued, on the pool.
// Use it where async work must stay ordered; plain shared state wants Guarded instead.
class SerialQueue {
public:
    explicit SerialQueue(std::string label, TaskPool& pool = TaskPool::shared(),
                         TaskPriority priority = TaskPriority::normal);

    const std::string& label() const { return label_; }

    void async(std::function<void()> job);

    // Queues `work` and answers its future.
    template <class Work>
    auto submit(Work work) -> Future<std::invoke_result_t<Work&>> {
        using T = std::invoke_result_t<Work&>;
        Promise<T> promise;
        auto future = promise.future();
        async([promise, work = std::move(work)]() mutable { fulfil(promise, work); });
        return future;
    }

    // Runs `work` in order and waits for it. Never call from a job of the same queue.
    template <class Work>
    auto sync(Work work) -> std::invoke_result_t<Work&> {
        return submit(std::move(work)).get();
    }

private:
    struct State {
        std::mutex mutex;
        std::deque<std::function<void()>> jobs;
        bool draining = false;
    };
    static void drain(const std::shared_ptr<State>& state);

    std::string label_;
    TaskPool& pool_;
    TaskPriority priority_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velko
