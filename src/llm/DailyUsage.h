#pragma once

#include <string>
#include <vector>

#include "llm/TrackedAPICall.h"
#include "platform/Clock.h"

namespace velko {

// One user's usage of one local calendar day.
struct DailyUsage {
    std::string userId;
    WallTime date;  // when the record was opened: the accounting time of the day's first call
    double totalCost = 0;                  // US dollars; the sum of the costs of apiCalls
    std::vector<TrackedAPICall> apiCalls;  // in accounting order
};

}  // namespace velko
