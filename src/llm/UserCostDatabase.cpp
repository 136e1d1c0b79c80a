/*
 * Archiving only logs how many users' records it was given; nothing is stored.
 */
#include "llm/UserCostDatabase.h"

#include "platform/Log.h"

namespace velko {

void UserCostDatabase::archiveDailyData(const std::map<std::string, DailyUsage>& usage) const {
    Log::print("💾 [DB] Archiving daily data for " + std::to_string(usage.size()) + " users");
}

}  // namespace velko
