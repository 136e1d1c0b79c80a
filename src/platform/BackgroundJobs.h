#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/TaskPool.h"

namespace velko {

// The jobs an object has handed to the pool or to a queue and not yet seen finish, so that it can
// cancel them and wait for them before it dies: the jobs may then use the object without holding
// it. A job counts from when it is tracked until it has run, or until the pool or queue drops it
// unrun. Jobs tracked while someone waits (a running job queueing the next step) are waited for
// too. Thread-safe.
class BackgroundJobs {
public:
    using Job = std::function<void()>;
    using CancellableJob = std::function<void(const CancellationToken&)>;

    BackgroundJobs() = default;
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // `job`, wrapped so that it counts until it has run or been dropped; hand the wrapper to a
    // pool or a queue.
    Job track(Job job);
    // The same for a job that cancelAll() cancels: it runs with a token that says so, and does
    // not run at all when cancelled before it starts.
    Job trackCancellable(CancellableJob job);

    void post(TaskPool& pool, Job job, TaskPriority priority = TaskPriority::normal);
    void postCancellable(TaskPool& pool, CancellableJob job,
                         TaskPriority priority = TaskPriority::normal);
    // Runs `work` on the pool as a tracked job; its value or exception arrives through the future.
    template <class Work>
    auto run(TaskPool& pool, Work work, TaskPriority priority = TaskPriority::normal)
        -> Future<std::invoke_result_t<Work&>> {
        Promise<std::invoke_result_t<Work&>> promise;
        auto future = promise.future();
        post(
            pool, [promise, work = std::move(work)]() mutable { fulfil(promise, work); }, priority);
        return future;
    }

    // Cancellable jobs not yet finished nor cancelled.
    std::size_t cancellableCount() const;
    // Cancels every cancellable job and forgets them; they still count until they finish.
    void cancelAll();

    // Blocks until every tracked job has finished. A pool worker that waits here counts as idle,
    // so a virtual clock does not wait for it to settle.
    void waitUntilDone() const;
    // The same with a limit on `clock`; answers false when the limit came first.
    bool waitUntilDone(Clock& clock, TimePoint deadline) const;

private:
    struct State {
        std::atomic<std::size_t> unfinished{0};
        mutable std::mutex mutex;
        std::map<std::uint64_t, CancellationSource> cancellable;
        std::uint64_t nextId = 0;

        void finish(std::uint64_t id);
    };
    class Ticket;

    std::shared_ptr<Ticket> start(const CancellationSource* source);
    static Job wrap(Job job, std::shared_ptr<Ticket> ticket);

    // Shared with the jobs: a job finishes after its owner may have stopped waiting and gone.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velko
