/*
 * Implements every clock wait over one process-wide hub: each waiter is a stack record in the
 * hub's list, checked and woken under the hub's mutex. The hub also keeps a count of busy counted
 * threads, lowered while one waits and raised the moment it is woken, so waitUntilSettled can see
 * when all of them are blocked.
 */
#include "platform/Clock.h"

#include "platform/WaitHub.h"

namespace velko {
namespace detail {

namespace {
// Per thread: whether this thread's waits move the busy count.
thread_local bool tlCounted = false;
}

WaitHub& WaitHub::instance() {
    // Never destroyed: workers of the shared pool may still wake waiters while the process exits.
    static auto* hub = new WaitHub;
    return *hub;
}

bool WaitHub::isDueLocked(const Waiter& waiter) {
    if (waiter.token && waiter.token->isCancelled()) return true;
    if (waiter.ready && *waiter.ready && (*waiter.ready)()) return true;
    // A never() deadline never passes; otherwise it is read on the waiter's own clock.
    return waiter.deadline != Clock::never() && waiter.clock->now() >= waiter.deadline;
}

void WaitHub::wakeDueLocked() {
    for (Waiter* waiter : waiters) {
        if (waiter->woken || !isDueLocked(*waiter)) continue;
        waiter->woken = true;
        // Counted as busy before it runs again, so a settle check cannot see zero between the wake
        // and its return.
        if (waiter->counted) ++busy;
        // Under the lock: once it is released the waiter may return and its wake is gone.
        waiter->wake.notify_one();
    }
}

void WaitHub::setCurrentThreadCounted(bool counted) {
    tlCounted = counted;
}
bool WaitHub::currentThreadCounted() {
    return tlCounted;
}

void WaitHub::addBusy(int delta) {
    {
        std::lock_guard lock(mutex);
        busy += delta;
    }
    // Only a fall can bring busy to zero, the one thing waitUntilSettled waits for.
    if (delta < 0) changed.notify_all();
}

bool WaitHub::waitUntilSettled(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return busy == 0; });
}

}  // namespace detail

using detail::WaitHub;

WaitResult Clock::waitUntil(TimePoint deadline, const std::function<bool()>& ready,
                            const CancellationToken& token) {
    auto& hub = WaitHub::instance();
    auto outcome = [&] {
        // A cancellation wins over a true condition, which wins over a timeout.
        if (token.isCancelled()) return WaitResult::cancelled;
        if (ready && ready()) return WaitResult::ready;
        return WaitResult::timedOut;
    };

    std::unique_lock lock(hub.mutex);
    WaitHub::Waiter self{&ready, &token, this, deadline, WaitHub::currentThreadCounted(),
                         false,  {}};
    if (WaitHub::isDueLocked(self)) return outcome();

    auto position = hub.waiters.insert(hub.waiters.end(), &self);
    if (self.counted) {
        --hub.busy;
        hub.changed.notify_all();
    }
    while (!self.woken) {
        if (isVirtual() || deadline == never()) {
            // A virtual deadline means nothing to the real clock, so only a notification ends this
            // wait.
            self.wake.wait(lock);
        } else {
            self.wake.wait_until(lock, deadline);
        }
        // Real deadlines pass without anyone calling wakeWaiters(), and notifications can be
        // spurious: look for ourselves.
        if (!self.woken && WaitHub::isDueLocked(self)) {
            self.woken = true;
            if (self.counted) ++hub.busy;
        }
    }
    // Removed under the lock, before self leaves the stack.
    hub.waiters.erase(position);
    return outcome();
}

WaitResult Clock::waitFor(Duration timeout, const std::function<bool()>& ready,
                          const CancellationToken& token) {
    const TimePoint start = now();
    // Clamps to never() instead of overflowing: a timeout of Duration::max() from any start waits
    // forever.
    const TimePoint deadline = timeout >= never() - start ? never() : start + timeout;
    return waitUntil(deadline, ready, token);
}

bool Clock::sleepFor(Duration d, const CancellationToken& token) {
    // With no condition, only timedOut or cancelled can come back.
    return waitFor(d, {}, token) != WaitResult::cancelled;
}

bool Clock::sleepUntil(TimePoint deadline, const CancellationToken& token) {
    return waitUntil(deadline, {}, token) != WaitResult::cancelled;
}

void Clock::wakeWaiters() {
    auto& hub = WaitHub::instance();
    {
        std::lock_guard lock(hub.mutex);
        hub.wakeDueLocked();
    }
    // After the lock is free, so waitUntilSettled sees the busy count raised by woken counted
    // waiters.
    hub.changed.notify_all();
}

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

}  // namespace velko
