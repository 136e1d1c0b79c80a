/*
 * Sliding-window rate limiting: each decision drops the stamps older than the window, counts the
 * rest and records the new request, all under one lock.
 */
#include "link/RequestThrottlingSystem.h"

namespace velko {

void RequestThrottlingSystem::canMakeRequest(const std::function<void(bool)>& completion) {
    const bool admitted = admit();
    completion(admitted);
}

// A request exactly a minute old no longer counts.
bool RequestThrottlingSystem::admit() {
    std::lock_guard lock(mutex_);
    const TimePoint now = clock_.now();
    const TimePoint cutoff = now - window;
    while (!requestTimes_.empty() && requestTimes_.front() <= cutoff) requestTimes_.pop_front();
    // With 20 stamps left after pruning, the 21st request is refused and leaves no stamp.
    if (requestTimes_.size() >= static_cast<size_t>(maxRequestsPerMinute)) return false;
    requestTimes_.push_back(now);
    return true;
}

}  // namespace velko
