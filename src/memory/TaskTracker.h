#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Cancellation.h"
#include "platform/TaskPool.h"

namespace velko {

// The store's tasks still running, so that its clean-up can cancel them. A task leaves the set
// when it finishes. Thread-safe.
class TaskTracker {
public:
    using Work = std::function<void(const CancellationToken&)>;

    explicit TaskTracker(TaskPool& pool);

    // Runs `work` on the pool as a tracked task. `wrap` counts it for whoever waits on it.
    void track(Work work, const std::function<std::function<void()>(std::function<void()>)>& wrap,
               TaskPriority priority = TaskPriority::normal);
    std::size_t activeCount() const;
    // Cancels every tracked task and forgets them all.
    void cancelAll();

private:
    struct State {
        mutable std::mutex mutex;
        std::map<std::uint64_t, CancellationSource> active;
        std::uint64_t next = 0;
    };

    TaskPool& pool_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velko
