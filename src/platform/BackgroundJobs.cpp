#include "platform/BackgroundJobs.h"

#include <utility>

namespace velko {

// One tracked job's place in the count. It finishes when the last copy of the job's wrapper lets
// go of it, so a job that never runs finishes too.
class BackgroundJobs::Ticket {
public:
    Ticket(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { state_->finish(id_); }

private:
    std::shared_ptr<State> state_;
    std::uint64_t id_;
};

void BackgroundJobs::State::finish(std::uint64_t id) {
    {
        std::lock_guard lock(mutex);
        cancellable.erase(id);
    }
    // Nothing of the owner may be touched from here on: the waiter may return and destroy it.
    if (unfinished.fetch_sub(1) == 1) Clock::wakeWaiters();
}

std::shared_ptr<BackgroundJobs::Ticket> BackgroundJobs::start(const CancellationSource* source) {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t id = state_->nextId++;
    if (source) state_->cancellable.emplace(id, *source);
    ++state_->unfinished;
    return std::make_shared<Ticket>(state_, id);
}

BackgroundJobs::Job BackgroundJobs::wrap(Job job, std::shared_ptr<Ticket> ticket) {
    // Members die in reverse order: the job and what it holds go before its ticket, because the
    // owner may be gone once the count drops. Run or not.
    struct Tracked {
        std::shared_ptr<Ticket> ticket;
        Job job;
    };
    return [tracked = Tracked{std::move(ticket), std::move(job)}]() mutable {
        const Tracked running = std::move(tracked);
        if (running.job) running.job();
    };
}

BackgroundJobs::Job BackgroundJobs::track(Job job) {
    return wrap(std::move(job), start(nullptr));
}

BackgroundJobs::Job BackgroundJobs::trackCancellable(CancellableJob job) {
    const CancellationSource source;
    auto ticket = start(&source);
    return wrap(
        [job = std::move(job), token = source.token()] {
            if (!token.isCancelled()) job(token);
        },
        std::move(ticket));
}

void BackgroundJobs::post(TaskPool& pool, Job job, TaskPriority priority) {
    pool.post(track(std::move(job)), priority);
}

void BackgroundJobs::postCancellable(TaskPool& pool, CancellableJob job, TaskPriority priority) {
    pool.post(trackCancellable(std::move(job)), priority);
}

std::size_t BackgroundJobs::cancellableCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancellable.size();
}

void BackgroundJobs::cancelAll() {
    std::map<std::uint64_t, CancellationSource> cancelled;
    {
        std::lock_guard lock(state_->mutex);
        cancelled.swap(state_->cancellable);
    }
    for (auto& [id, source] : cancelled) source.cancel();
}

void BackgroundJobs::waitUntilDone() const {
    waitUntilDone(Clock::system(), Clock::never());
}

bool BackgroundJobs::waitUntilDone(Clock& clock, TimePoint deadline) const {
    const auto& unfinished = state_->unfinished;
    return clock.waitUntil(deadline, [&unfinished] { return unfinished.load() == 0; }) ==
           WaitResult::ready;
}

}  // namespace velko
