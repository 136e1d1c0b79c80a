#include "platform/Cancellation.h"

#include "platform/Clock.h"

namespace velko {

void CancellationToken::onCancel(std::function<void()> callback) const {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load(std::memory_order_acquire)) {
            state_->callbacks.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

void CancellationSource::cancel() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
        callbacks.swap(state_->callbacks);
    }
    for (auto& callback : callbacks) callback();
    Clock::wakeWaiters();
}

}  // namespace velko
