#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

#include "platform/Clock.h"

namespace velko::detail {

// The process-wide place where every Clock wait blocks. Private to the platform layer.
class WaitHub {
public:
    struct Waiter {
        const std::function<bool()>* ready;
        const CancellationToken* token;
        const Clock* clock;
        TimePoint deadline;
        bool counted;  // a pool worker, whose wait lowers the busy count
        bool woken = false;
        // Each waiter sleeps on its own: a change wakes only the waiters whose wait it ends,
        // not every thread waiting on the clock.
        std::condition_variable wake;
    };

    static WaitHub& instance();

    std::mutex mutex;
    // For those who watch the hub as a whole (a test settling the workers or running its loop
    // until a condition holds), told of every change. Clock waits do not wait on it.
    std::condition_variable changed;

    // Pool workers that are running (or queued to run) rather than waiting. Guarded by `mutex`.
    int busy = 0;
    std::list<Waiter*> waiters;

    // With `mutex` held: marks every waiter whose wait is over as woken, counts it busy again and
    // wakes it.
    void wakeDueLocked();
    // With `mutex` held: whether this waiter's wait is over.
    static bool isDueLocked(const Waiter& waiter);

    // Marks the calling thread as a pool worker (its waits count towards settling).
    static void setCurrentThreadCounted(bool counted);
    static bool currentThreadCounted();

    void addBusy(int delta);  // takes the lock
    // Blocks the calling (test) thread until no counted worker is running, or the real-time
    // limit passes; answers whether the workers settled.
    bool waitUntilSettled(std::chrono::milliseconds limit);
};

}  // namespace velko::detail
