#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "llm/UserTier.h"
#include "platform/Clock.h"

namespace velko {

// A summary of one user's day, as the costs store would list today's top users.
struct UserCostSummary {
    std::string userId;
    UserTier userTier = UserTier::free;
    double totalCost = 0;
    int64_t totalCalls = 0;
    double averageCostPerCall = 0;
    int64_t averageResponseTime = 0;
    WallTime lastActivity;
    std::map<std::string, double> costByModel;
    std::map<std::string, double> costByCallType;
};

}  // namespace velko
