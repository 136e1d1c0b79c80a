#pragma once

#include <map>
#include <string>
#include <vector>

#include "llm/DailyUsage.h"
#include "llm/UserCostSummary.h"

namespace velko {

// The costs store. It keeps nothing yet: archiving only says what it would keep, and it has no
// summaries to list.
class UserCostDatabase {
public:
    // Prints "💾 [DB] Archiving daily data for <n> users".
    void archiveDailyData(const std::map<std::string, DailyUsage>& usage) const;
    std::vector<UserCostSummary> todaysTopUsers() const { return {}; }
};

}  // namespace velko
