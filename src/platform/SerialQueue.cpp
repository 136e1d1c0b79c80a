/*
 * Runs queued jobs in order by keeping at most one drain task per queue on the pool; that task
 * empties the deque one job at a time, then clears the draining flag so the next async() posts a
 * fresh drain.
 */
#include "platform/SerialQueue.h"

#include <utility>

#include "platform/CaughtTask.h"

namespace velko {

SerialQueue::SerialQueue(std::string label, TaskPool& pool, TaskPriority priority)
    : label_(std::move(label)), pool_(pool), priority_(priority) {}

void SerialQueue::async(std::function<void()> job) {
    bool start = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
        // Only the caller that flips draining from false to true posts a drain.
        start = !std::exchange(state_->draining, true);
    }
    if (start) pool_.post([state = state_] { drain(state); }, priority_);
}

void SerialQueue::drain(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(state->mutex);
            if (state->jobs.empty()) {
                state->draining = false;
                return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        runCaught(job, "queued job");
    }
}

}  // namespace velko
