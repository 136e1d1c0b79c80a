#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "platform/Clock.h"

namespace velko {

// Admits at most 20 requests in any sliding minute. A refused request is not counted.
// Thread-safe: one decision (prune, count, record) at a time.
class RequestThrottlingSystem {
public:
    static constexpr int maxRequestsPerMinute = 20;
    static constexpr Duration window = std::chrono::seconds(60);

    explicit RequestThrottlingSystem(const Clock& clock) : clock_(clock) {}

    // Calls `completion` on the caller's thread with whether the request may go.
    void canMakeRequest(const std::function<void(bool)>& completion);

private:
    bool admit();

    const Clock& clock_;
    std::mutex mutex_;
    std::deque<TimePoint> requestTimes_;
};

}  // namespace velko
