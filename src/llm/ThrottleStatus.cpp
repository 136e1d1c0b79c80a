/*
 * Renders a throttler snapshot as one comma-separated line, listing only the non-zero parts
 * besides the per-minute count.
 */
#include "llm/ThrottleStatus.h"

#include <cstdint>
#include <vector>

#include "platform/text/Text.h"

namespace velko {

std::string ThrottleStatus::description() const {
    std::vector<std::string> parts;
    if (isRateLimited) parts.emplace_back("Rate limited");
    if (queueSize >= 1) parts.push_back(std::to_string(queueSize) + " queued");
    if (activeRequests >= 1) parts.push_back(std::to_string(activeRequests) + " active");
    parts.push_back(std::to_string(requestsInLastMinute) + "/min");
    // The wait is cut toward zero: 12.9 seconds reads "~12s wait", and 0.4 still shows as "~0s
    // wait".
    if (estimatedWaitTime > 0) {
        parts.push_back("~" + std::to_string(static_cast<int64_t>(estimatedWaitTime)) + "s wait");
    }
    return Text::joined(parts, ", ");
}

}  // namespace velko
