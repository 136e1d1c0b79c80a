/*
 * Joins tokens and runs cancel callbacks. A token holds shared states, one per source; onCancel
 * registers on each, and cancel() flips the flag once, runs the queued callbacks outside the lock,
 * then wakes clock waits.
 */
#include "platform/Cancellation.h"

#include <algorithm>

#include "platform/Clock.h"

namespace velko {

CancellationToken CancellationToken::orWhen(const CancellationToken& other) const {
    CancellationToken joined = *this;
    for (const auto& state : other.states_) {
        // States are compared by pointer, so joining with itself or a default token adds nothing.
        if (std::find(joined.states_.begin(), joined.states_.end(), state) == joined.states_.end())
            joined.states_.push_back(state);
    }
    return joined;
}

void CancellationToken::onCancel(std::function<void()> callback) const {
    if (states_.size() == 1) return onCancelOf(*states_.front(), std::move(callback));
    // Whichever source is cancelled first runs it; the others find it spent.
    auto once = std::make_shared<std::function<void()>>(std::move(callback));
    auto spent = std::make_shared<std::atomic<bool>>(false);
    // A default token has no states, so nothing is registered and the callback never runs.
    for (const auto& state : states_) {
        onCancelOf(*state, [once, spent] {
            if (!spent->exchange(true)) (*once)();
        });
    }
}

void CancellationToken::onCancelOf(State& state, std::function<void()> callback) {
    {
        std::lock_guard lock(state.mutex);
        // Checked under the lock cancel() takes, so a callback is queued before its swap or runs
        // below, never lost.
        if (!state.cancelled.load(std::memory_order_acquire)) {
            state.callbacks.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

void CancellationSource::cancel() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        // A later cancel finds true and returns, so callbacks run once.
        if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
        callbacks.swap(state_->callbacks);
    }
    for (auto& callback : callbacks) callback();
    // Waits on this token re-check and answer cancelled.
    Clock::wakeWaiters();
}

}  // namespace velko
