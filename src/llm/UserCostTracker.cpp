/*
 * Prices and accounts each reported language-model call on a serial queue, keeps each user's usage
 * for the local day, and publishes totals, alerts and resets on the main loop. trackAPICall only
 * captures the arguments; account, on the queue, stamps id, time and cost, folds the call into the
 * day's cache, sends a usage report and checks the daily limit. The cache is touched only on the
 * queue, while published values and subjects change only through onMain. An hourly timer queues a
 * reset when the local hour is zero.
 */
#include "llm/UserCostTracker.h"

#include <algorithm>
#include <numeric>

#include "platform/Log.h"
#include "platform/text/Dates.h"
#include "platform/text/NumberText.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

void costLog(const std::string& text) {
    Log::print("💰 [COST] " + text);
}

}  // namespace

UserCostTracker::UserCostTracker(MainLoop& loop, UsageReporter& reporter, TaskPool& pool)
    : loop_(loop),
      clock_(loop.clock()),
      reporter_(reporter),
      isTracking_(true, loop),
      todaysTopUsers_({}, loop),
      totalDailyCost_(0.0, loop),
      alertUsers_({}, loop),
      costAlertPublisher_(loop),
      dailyResetPublisher_(loop),
      trackingQueue_("user.cost.tracking", pool, TaskPriority::utility) {
    costLog("User cost tracking initialized");
    // On the tracking queue, so its total lands before any accounted call's.
    trackingQueue_.async([this] { loadTodaysTopUsers(); });
    // Each hourly tick reads the local hour; only a tick inside the midnight hour queues the
    // reset.
    dayCheck_ = loop.scheduleRepeating(dayCheckInterval, [this] { checkDay(); });
}

UserCostTracker::~UserCostTracker() {
    // An empty synchronous task returns only after the work queued before it, so no accounting
    // runs against destroyed members.
    trackingQueue_.sync([] {});
}

void UserCostTracker::trackAPICall(std::string userId, APICallType callType, AIModel model,
                                   int64_t inputTokens, int64_t outputTokens,
                                   int64_t responseTimeMs, UserTier userTier) {
    // Id, timestamp and cost stay empty here; account fills them on the queue, so the call is
    // dated when accounted, not when reported.
    TrackedAPICall call{{},          std::move(userId), {}, callType,       model,
                        inputTokens, outputTokens,      0,  responseTimeMs, userTier};
    trackingQueue_.async([this, call = std::move(call)]() mutable { account(std::move(call)); });
}

void UserCostTracker::account(TrackedAPICall call) {
    call.id = Uuid::random();
    call.timestamp = clock_.wallNow();
    call.cost = calculateCost(call.model, call.inputTokens, call.outputTokens);
    // The cache is updated before the alert check, which reads the user's new total.
    updateDailyUsage(call.userId, call);
    reportUsage(call);
    checkDailyCostAlert(call.userId);
    costLog("User " + call.userId + ": " + std::string(rawValue(call.callType)) + " - $" +
            NumberText::fixed(call.cost, 4));
}

void UserCostTracker::updateDailyUsage(const std::string& userId, const TrackedAPICall& call) {
    const auto found = dailyUsageCache_.find(userId);
    // A record is extended only when it belongs to the same local day as this call; an older day's
    // record is replaced, not archived, and its calls are dropped.
    if (found != dailyUsageCache_.end() &&
        Dates::isSameLocalDay(found->second.date, call.timestamp)) {
        found->second.totalCost += call.cost;
        found->second.apiCalls.push_back(call);
    } else {
        dailyUsageCache_[userId] = DailyUsage{userId, call.timestamp, call.cost, {call}};
    }
    // Recomputed over every cached user, including records left from earlier days: users at $1.50
    // and $0.75 publish 2.25.
    const double total =
        std::accumulate(dailyUsageCache_.begin(), dailyUsageCache_.end(), 0.0,
                        [](double sum, const auto& entry) { return sum + entry.second.totalCost; });
    onMain([this, total] { totalDailyCost_.set(total); });
}

// Sent once, whatever the answer: the local accounting stands either way.
void UserCostTracker::reportUsage(const TrackedAPICall& call) {
    const UsageReport report{std::string(rawValue(call.callType)),
                             std::string(rawValue(call.model)),
                             call.inputTokens,
                             call.outputTokens,
                             call.cost,
                             std::chrono::milliseconds(call.responseTimeMs),
                             std::string(rawValue(call.userTier))};
    // The answer is handled on the main loop; a refused report and a thrown error are both only
    // logged, and nothing is retried.
    reporter_.trackAPICall(report).then(loop_, [](const Future<UsageReportResult>& answer) {
        std::string failure;
        try {
            const UsageReportResult result = answer.result();
            if (result.success) return;
            failure = result.message;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        Log::print("⚠️ [COST] Failed to track API call: " + failure);
    });
}

void UserCostTracker::checkDailyCostAlert(const std::string& userId) {
    const auto found = dailyUsageCache_.find(userId);
    // Alerts need a total strictly above 2.0: exactly $2.00 raises none, and every later call
    // while above it raises another.
    if (found == dailyUsageCache_.end() || found->second.totalCost <= dailyCostLimit) return;
    const double total = found->second.totalCost;
    raiseAlert(
        {userId, CostAlert::AlertType::dailyLimitApproached, total, dailyCostLimit,
         "User " + userId + " approaching daily cost limit: $" + NumberText::fixed(total, 2)});
}

void UserCostTracker::raiseAlert(CostAlert alert) {
    // Every alert is sent, but a user joins alertUsers only once; copying, appending and setting
    // keeps the list in order of first alerts.
    onMain([this, alert = std::move(alert)] {
        costAlertPublisher_.send(alert);
        auto users = alertUsers_.get();
        if (std::find(users.begin(), users.end(), alert.userId) != users.end()) return;
        users.push_back(alert.userId);
        alertUsers_.set(std::move(users));
    });
}

void UserCostTracker::loadTodaysTopUsers() {
    // The store lists no summaries, so this publishes an empty list and a total of 0.
    auto summaries = costTrackingDB_.todaysTopUsers();
    const double total = std::accumulate(
        summaries.begin(), summaries.end(), 0.0,
        [](double sum, const UserCostSummary& summary) { return sum + summary.totalCost; });
    onMain([this, summaries = std::move(summaries), total]() mutable {
        todaysTopUsers_.set(std::move(summaries));
        totalDailyCost_.set(total);
    });
}

void UserCostTracker::checkDay() {
    if (Dates::localHour(clock_.wallNow()) == 0) resetDailyUsage();
}

void UserCostTracker::resetDailyUsage() {
    // Queued behind the accounting already submitted, so calls reported before the reset count
    // toward the archived day.
    trackingQueue_.async([this] { clearDailyUsage(); });
}

void UserCostTracker::clearDailyUsage() {
    costTrackingDB_.archiveDailyData(dailyUsageCache_);
    dailyUsageCache_.clear();
    const WallTime now = clock_.wallNow();
    // The time taken on the queue dates the reset event; alerts, total and event change together
    // in one main-loop post.
    onMain([this, now] {
        alertUsers_.set({});
        totalDailyCost_.set(0.0);
        dailyResetPublisher_.send(DailyResetEvent{now});
    });
    costLog("Daily usage reset completed");
}

std::optional<DailyUsage> UserCostTracker::dailyUsage(const std::string& userId) const {
    // Blocks the caller until the queue reaches this read, then returns a copy of the record,
    // which may belong to an earlier day, or nothing.
    return trackingQueue_.sync([this, &userId]() -> std::optional<DailyUsage> {
        const auto found = dailyUsageCache_.find(userId);
        if (found == dailyUsageCache_.end()) return std::nullopt;
        return found->second;
    });
}

void UserCostTracker::onMain(std::function<void()> change) {
    // Guarded by lifetime_, so a change still posted when the tracker ends does not run.
    loop_.post(lifetime_.guard(std::move(change)));
}

}  // namespace velko
