#pragma once

#include <string>

namespace velko {

// A snapshot of the request throttler, for diagnostics.
struct ThrottleStatus {
    int queueSize = 0;
    int activeRequests = 0;
    bool isRateLimited = false;
    int requestsInLastMinute = 0;
    double estimatedWaitTime = 0;  // seconds, always finite

    // "Rate limited, 3 queued, 5 active, 42/min, ~12s wait"; a quiet throttler reads "0/min".
    std::string description() const;
};

struct ThrottleMetrics {
    ThrottleStatus status;
    double efficiency = 0;   // grants in the last minute over the 50 allowed
    double healthScore = 0;  // 0 to 1
};

}  // namespace velko
