/*
 * Runs work on the task pool and keeps each task's cancellation source in a shared map under a
 * fresh id, so that cancelAll can cancel whatever has not finished. Each task erases its own entry
 * when it returns.
 */
#include "memory/TaskTracker.h"

namespace velko {

TaskTracker::TaskTracker(TaskPool& pool) : pool_(pool) {}

void TaskTracker::track(Work work,
                        const std::function<std::function<void()>(std::function<void()>)>& wrap,
                        TaskPriority priority) {
    CancellationSource source;
    std::uint64_t id = 0;
    {
        // The source is registered before the task is posted, so a cancelAll that runs before the
        // task starts still cancels it, and its work is then skipped.
        std::lock_guard lock(state_->mutex);
        id = state_->next++;
        state_->active.emplace(id, source);
    }
    // The closure holds the shared state rather than the tracker, so the map it erases from stays
    // alive for as long as the task does.
    pool_.post(wrap([state = state_, id, token = source.token(), work = std::move(work)] {
                   if (!token.isCancelled()) work(token);
                   std::lock_guard lock(state->mutex);
                   state->active.erase(id);
               }),
               priority);
}

std::size_t TaskTracker::activeCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->active.size();
}

void TaskTracker::cancelAll() {
    std::map<std::uint64_t, CancellationSource> cancelled;
    {
        std::lock_guard lock(state_->mutex);
        // Swapping under the lock and cancelling outside it keeps the mutex free while sources are
        // cancelled. A task that later finishes erases an id that is no longer there, which does
        // nothing.
        cancelled.swap(state_->active);
    }
    for (auto& [id, source] : cancelled) source.cancel();
}

}  // namespace velko
