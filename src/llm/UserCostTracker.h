#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "llm/AIModel.h"
#include "llm/APICallType.h"
#include "llm/CostAlert.h"
#include "llm/DailyUsage.h"
#include "llm/UsageReporter.h"
#include "llm/UserCostDatabase.h"
#include "llm/UserCostSummary.h"
#include "llm/UserTier.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/SerialQueue.h"
#include "platform/Subject.h"

namespace velko {

// Accounts the language-model calls reported to it: prices each call, adds it to the user's
// usage of the local calendar day, sends a usage report, and raises a cost alert after each call
// that leaves the user's day above the limit. An hourly check clears the day's usage when the
// local clock is in the hour after midnight.
//
// Threads: trackAPICall and resetDailyUsage may be called from any thread; the accounting runs
// in call order on the serial "user.cost.tracking" queue, which alone touches the usage cache.
// Published state changes and the publishers send on the main loop.
class UserCostTracker {
public:
    static constexpr double dailyCostLimit = 2.0;
    static constexpr Duration dayCheckInterval = std::chrono::hours(1);

    UserCostTracker(MainLoop& loop, UsageReporter& reporter, TaskPool& pool = TaskPool::shared());
    // Waits for the accounting already queued.
    ~UserCostTracker();
    UserCostTracker(const UserCostTracker&) = delete;
    UserCostTracker& operator=(const UserCostTracker&) = delete;

    // Returns at once; the accounting follows on the tracking queue.
    void trackAPICall(std::string userId, APICallType callType, AIModel model, int64_t inputTokens,
                      int64_t outputTokens, int64_t responseTimeMs, UserTier userTier);
    static double calculateCost(AIModel model, int64_t inputTokens, int64_t outputTokens) {
        return costOf(model, inputTokens, outputTokens);
    }
    // Archives and clears the day's usage; returns at once.
    void resetDailyUsage();

    // The user's record of the day, read in order after the accounting queued so far. Blocks:
    // never call it from the tracking queue.
    std::optional<DailyUsage> dailyUsage(const std::string& userId) const;

    const Published<bool>& isTracking() const { return isTracking_; }
    const Published<std::vector<UserCostSummary>>& todaysTopUsers() const {
        return todaysTopUsers_;
    }
    // The sum of every cached user's cost of the day.
    const Published<double>& totalDailyCost() const { return totalDailyCost_; }
    // Users that raised an alert since the last reset, once each, in order of their first alert.
    const Published<std::vector<std::string>>& alertUsers() const { return alertUsers_; }
    const Subject<CostAlert>& costAlertPublisher() const { return costAlertPublisher_; }
    const Subject<DailyResetEvent>& dailyResetPublisher() const { return dailyResetPublisher_; }

private:
    // Steps of the tracking queue.
    void account(TrackedAPICall call);
    void updateDailyUsage(const std::string& userId, const TrackedAPICall& call);
    void checkDailyCostAlert(const std::string& userId);
    void loadTodaysTopUsers();
    void clearDailyUsage();

    void reportUsage(const TrackedAPICall& call);
    void checkDay();
    void onMain(std::function<void()> change);
    void raiseAlert(CostAlert alert);

    MainLoop& loop_;
    Clock& clock_;
    UsageReporter& reporter_;
    UserCostDatabase costTrackingDB_;
    std::map<std::string, DailyUsage> dailyUsageCache_;  // tracking queue only

    Published<bool> isTracking_;
    Published<std::vector<UserCostSummary>> todaysTopUsers_;
    Published<double> totalDailyCost_;
    Published<std::vector<std::string>> alertUsers_;
    Subject<CostAlert> costAlertPublisher_;
    Subject<DailyResetEvent> dailyResetPublisher_;

    mutable SerialQueue trackingQueue_;
    TimerHandle dayCheck_;
    Lifetime lifetime_;  // ends the queued main-loop changes with the tracker
};

}  // namespace velko
