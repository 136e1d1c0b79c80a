#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace velko {

// The worker jobs an object has started and not yet seen finish, so that it can wait for them
// before it dies: jobs may then use the object without holding it. Thread-safe.
class PendingWork {
public:
    PendingWork() = default;
    PendingWork(const PendingWork&) = delete;
    PendingWork& operator=(const PendingWork&) = delete;

    // `job`, counted as pending from now until it has run (or been dropped unrun).
    std::function<void()> track(std::function<void()> job);
    // Blocks until every tracked job has finished.
    void waitUntilDone();

private:
    void finish();

    std::mutex mutex_;
    std::condition_variable done_;
    int count_ = 0;
};

}  // namespace velko
