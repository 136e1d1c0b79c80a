#include "platform/PendingWork.h"

#include <memory>

namespace velko {

std::function<void()> PendingWork::track(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    // Finishing rides on the wrapper's lifetime, so a job that never runs still finishes.
    auto finisher = std::shared_ptr<PendingWork>(this, [](PendingWork* work) { work->finish(); });
    return [job = std::move(job), finisher = std::move(finisher)] { job(); };
}

void PendingWork::waitUntilDone() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return count_ == 0; });
}

void PendingWork::finish() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) done_.notify_all();
}

}  // namespace velko
