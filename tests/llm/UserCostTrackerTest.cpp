/*
 * Checks UserCostTracker against a manual main loop, a fake web API and a captured log. The
 * fixture's track() accounts one call, and settle() first blocks on a usage query and then drains
 * the loop, so each assertion sees the finished record, the report sent to the fake server and the
 * log line. The tests pin the raw text codes of the enumerations, the cost of each model, the
 * seven reported values, the per-day and all-user totals, alerts above the daily limit, the day
 * boundary in a fixed time zone, refused reports, and calls made from many threads at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "FakeWebAPI.h"
#include "llm/UserCostTracker.h"
#include "platform/ManualMainLoop.h"
#include "support/Lines.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::CannedResponse;

class UserCostTrackerTest : public testing::Test {
protected:
    // Accounts one call and lets its accounting, its report and the main loop settle.
    void track(const std::string& user, AIModel model, int64_t in, int64_t out,
               APICallType type = APICallType::conversationSummary, int64_t ms = 420,
               UserTier tier = UserTier::pro) {
        // The tracker takes the call type before the model, in a different order from this
        // helper's parameters.
        tracker->trackAPICall(user, type, model, in, out, ms, tier);
        // Without settling here, the next assertion could run before the accounting, its report or
        // its log line exist.
        settle();
    }

    // Order matters: the query returns only after queued accounting is done, and draining the loop
    // afterwards runs whatever that accounting left on it.
    void settle() {
        (void)tracker->dailyUsage("");  // waits for the queued accounting
        loop.runUntilIdle();
    }

    // Gives 0 when the user has no record for the day, so counts can be compared before and after
    // a reset without checking for a null record.
    size_t callsOf(const std::string& user) const {
        const auto usage = tracker->dailyUsage(user);
        return usage ? usage->apiCalls.size() : 0;
    }

    // The loop, the log and the fake web API are declared before the tracker, so they are built
    // before it and destroyed after it.
    ManualMainLoop loop;
    test::LogCapture log;
    test::FakeWebAPI web;
    std::unique_ptr<UserCostTracker> tracker =
        std::make_unique<UserCostTracker>(loop, web.reporter);
};

TEST_F(UserCostTrackerTest, EnumerationsCodeAsTheirRawValues) {
    const std::vector<std::pair<APICallType, std::string>> types{
        {APICallType::conversationSummary, "conversation_summary"},
        {APICallType::actionResolution, "action_resolution"},
        {APICallType::topicAnalysis, "topic_analysis"},
        {APICallType::stageDetection, "stage_detection"},
        {APICallType::objectionDetection, "objection_detection"},
        {APICallType::coachingSuggestion, "coaching_suggestion"},
        {APICallType::multiModalAnalysis, "multimodal_analysis"}};
    // Comparing the sizes makes a type added to allAPICallTypes fail here until it gets an
    // expected code.
    ASSERT_EQ(types.size(), allAPICallTypes.size());
    for (const auto& [type, raw] : types) {
        EXPECT_EQ(rawValue(type), raw);
        EXPECT_EQ(apiCallTypeFromRawValue(raw), type);
    }
    const std::vector<std::pair<AIModel, std::string>> models{
        {AIModel::gpt4o, "gpt-4o"},
        {AIModel::gpt4oMini, "gpt-4o-mini"},
        {AIModel::claude3Sonnet, "claude-3-sonnet"},
        {AIModel::claude3Opus, "claude-3-opus"},
        {AIModel::free, "free_model"}};
    ASSERT_EQ(models.size(), allAIModels.size());
    for (const auto& [model, raw] : models) {
        EXPECT_EQ(rawValue(model), raw);
        EXPECT_EQ(aiModelFromRawValue(raw), model);
    }
    // Tiers are checked only by round trip, plus the enterprise code below.
    for (const auto tier : allUserTiers) EXPECT_EQ(userTierFromRawValue(rawValue(tier)), tier);
    EXPECT_EQ(rawValue(UserTier::enterprise), "enterprise");

    // Decoding is exact: a case name, different capitalisation, a shortened code or an empty
    // string all give nullopt.
    EXPECT_EQ(apiCallTypeFromRawValue("multiModalAnalysis"), std::nullopt);
    EXPECT_EQ(aiModelFromRawValue("GPT-4o"), std::nullopt);
    EXPECT_EQ(aiModelFromRawValue("free"), std::nullopt);
    EXPECT_EQ(userTierFromRawValue(""), std::nullopt);
}

TEST_F(UserCostTrackerTest, CostFollowsTheModelsPrices) {
    struct Case {
        AIModel model;
        int64_t in, out;
        double cost;
    };
    // The rates follow from the cases: gpt-4o costs 0.005 per thousand input tokens and 0.015 per
    // thousand output tokens, so 2000/500 gives 0.010 + 0.0075 = 0.0175; gpt-4o-mini gives 0.00015
    // for 1000 input plus 0.00012 for 200 output.
    const std::vector<Case> cases{
        {AIModel::gpt4o, 1000, 1000, 0.02},
        {AIModel::gpt4o, 2000, 500, 0.0175},
        {AIModel::gpt4oMini, 1000, 200, 0.00027},
        {AIModel::claude3Sonnet, 1000, 1000, 0.018},
        {AIModel::claude3Opus, 1000, 1000, 0.018},
        {AIModel::free, 90000, 90000, 0},
        {AIModel::gpt4o, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The tolerance of 1e-15 leaves room only for rounding, not for a different rate.
        EXPECT_NEAR(UserCostTracker::calculateCost(c.model, c.in, c.out), c.cost, 1e-15)
            << rawValue(c.model) << " " << c.in << "/" << c.out;
    }
}

TEST_F(UserCostTrackerTest, AccountedCallIsRecordedAndReportedWithItsSevenValues) {
    // The fixture built the tracker before the test body, so its start-up line is already in the
    // log.
    EXPECT_TRUE(log.contains("💰 [COST] User cost tracking initialized"));
    EXPECT_TRUE(tracker->isTracking().get());
    track("user-1", AIModel::gpt4o, 1000, 1000, APICallType::actionResolution, 1234);

    const auto request = web.server.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/api/usage/track-call");
    EXPECT_EQ(request->header("Authorization"), std::string("Bearer ") + web.token);
    // The cost is 1000 × 0.005/1000 + 1000 × 0.015/1000 = 0.02, and the tier is pro because
    // track() defaults to it.
    EXPECT_EQ(json::parse(request->body), (json{{"callType", "action_resolution"},
                                                {"aiModel", "gpt-4o"},
                                                {"inputTokens", 1000},
                                                {"outputTokens", 1000},
                                                {"cost", 0.02},
                                                {"responseTimeMs", 1234},
                                                {"userTier", "pro"}}));
    // The log prints the cost with four decimals.
    EXPECT_TRUE(log.contains("💰 [COST] User user-1: action_resolution - $0.0200"));
    EXPECT_FALSE(log.contains("Failed to track API call"));

    const auto first = tracker->dailyUsage("user-1");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->apiCalls.size(), 1u);
    const TrackedAPICall& call = first->apiCalls[0];
    // 36 characters is the length of a UUID in its hyphenated text form.
    EXPECT_EQ(call.id.size(), 36u);
    EXPECT_EQ(call.userId, "user-1");
    // The timestamp comes from the loop's virtual clock, which is why it can be compared exactly.
    EXPECT_EQ(call.timestamp, loop.clock().wallNow());
    EXPECT_EQ(call.responseTimeMs, 1234);
    EXPECT_EQ(call.userTier, UserTier::pro);
    EXPECT_DOUBLE_EQ(tracker->totalDailyCost().get(), 0.02);

    // Later the same day, a call of no tokens still counts, and the record keeps its date.
    loop.advance(2h);
    track("user-1", AIModel::gpt4oMini, 0, 0);
    const auto second = tracker->dailyUsage("user-1");
    EXPECT_EQ(second->date, first->date);
    EXPECT_EQ(second->apiCalls.size(), 2u);
    // The second call has zero tokens and costs 0, so the total stays 0.02, yet it is still
    // reported and recorded.
    EXPECT_DOUBLE_EQ(second->totalCost, 0.02);
    EXPECT_TRUE(log.contains("💰 [COST] User user-1: conversation_summary - $0.0000"));
    EXPECT_EQ(web.reports().size(), 2u);
}

TEST_F(UserCostTrackerTest, DayTotalAddsUpEveryUser) {
    track("alice", AIModel::gpt4o, 100000, 0);  // 0.50
    track("bob", AIModel::gpt4o, 200000, 0);    // 1.00
    // 100000 input tokens of gpt-4o cost 0.50 and 200000 cost 1.00, so the day total is 1.5.
    EXPECT_DOUBLE_EQ(tracker->totalDailyCost().get(), 1.5);
    track("alice", AIModel::gpt4o, 50000, 0);  // 0.25
    EXPECT_DOUBLE_EQ(tracker->dailyUsage("alice")->totalCost, 0.75);
    // Alice's own total is 0.50 + 0.25 = 0.75, and the sum over all users is 0.75 + 1.00 = 1.75.
    EXPECT_DOUBLE_EQ(tracker->totalDailyCost().get(), 1.75);
}

TEST_F(UserCostTrackerTest, EveryCallAboveTheDailyLimitRaisesAnAlert) {
    std::vector<CostAlert> alerts;
    const auto seen = tracker->costAlertPublisher().subscribe(
        [&](const CostAlert& alert) { alerts.push_back(alert); });
    // 400000 input tokens × 0.005/1000 is exactly 2.0, which is the threshold reported in the
    // alerts below.
    ASSERT_EQ(UserCostTracker::calculateCost(AIModel::gpt4o, 400000, 0), 2.0);
    track("alice", AIModel::gpt4o, 400000, 0);
    // A free call keeps alice at exactly 2.0, and no alert fires because only a cost strictly
    // above the limit raises one.
    track("alice", AIModel::gpt4o, 0, 0);
    EXPECT_TRUE(alerts.empty()) << "exactly the limit is not above it";

    // 1000 input tokens of gpt-4o-mini add 0.00015, so alice reaches 2.00015 and the first alert
    // fires.
    track("alice", AIModel::gpt4oMini, 1000, 0);
    // Bob reaches only 0.005, far below the limit.
    track("bob", AIModel::gpt4o, 1000, 0);
    // Alice rises to 2.00515 and a second alert fires, so every call above the limit alerts, not
    // only the crossing one; the message rounds this to $2.01.
    track("alice", AIModel::gpt4o, 1000, 0);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].userId, "alice");
    EXPECT_EQ(alerts[0].alertType, CostAlert::AlertType::dailyLimitApproached);
    EXPECT_DOUBLE_EQ(alerts[0].currentCost, 2.00015);
    EXPECT_EQ(alerts[0].threshold, 2.0);
    EXPECT_EQ(alerts[0].message, "User alice approaching daily cost limit: $2.00");
    EXPECT_EQ(alerts[1].message, "User alice approaching daily cost limit: $2.01");
    // Alice appears once even though she raised two alerts.
    EXPECT_EQ(tracker->alertUsers().get(), std::vector<std::string>{"alice"});
}

// Day boundaries follow the local zone: here one hour east of UTC.
class CostDayBoundaryTest : public UserCostTrackerTest {
protected:
    // The base fixture's tracker was already built before TZ is changed here, which is why the
    // test below rebuilds it.
    CostDayBoundaryTest() {
        // In POSIX notation "CET-1" means one hour ahead of UTC; tzset() makes the C library use
        // it at once.
        setenv("TZ", "CET-1", 1);
        tzset();
    }
    ~CostDayBoundaryTest() override {
        // The tracker is destroyed while the test zone is still in force, before the saved TZ is
        // restored or unset.
        tracker.reset();
        saved_ ? setenv("TZ", saved_->c_str(), 1) : unsetenv("TZ");
        tzset();
    }

    // Local wall time on 2026-03-10 in the test's zone.
    static WallTime local(std::chrono::hours h, std::chrono::minutes m) {
        using namespace std::chrono;
        // Subtracting one hour turns the local time into UTC for this zone; hours(24) reaches the
        // next local day, so local(24h, 1min) is 00:01 of the following day.
        return WallTime{sys_days{2026y / 3 / 10} + h + m - 1h};
    }

private:
    // A member initialiser runs before the constructor body, so the TZ in force before setenv is
    // what gets saved.
    std::optional<std::string> saved_ =
        std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(CostDayBoundaryTest, FirstCallAfterMidnightOpensANewDayAndTheHourAfterMidnightResets) {
    using std::chrono::hours, std::chrono::minutes;
    // The tracker is rebuilt at 22:59 local time so that its hourly check falls at minute 59.
    tracker.reset();
    loop.virtualClock().setWallTime(local(hours(22), minutes(59)));
    tracker = std::make_unique<UserCostTracker>(loop, web.reporter);  // checks at hh:59
    std::vector<DailyResetEvent> resets;
    const auto seen = tracker->dailyResetPublisher().subscribe(
        [&](const DailyResetEvent& event) { resets.push_back(event); });

    loop.advance(6min);                         // 23:05
    track("alice", AIModel::gpt4o, 100000, 0);  // 0.50
    // 500000 input tokens cost 2.50, which puts bob above the 2.0 limit.
    track("bob", AIModel::gpt4o, 500000, 0);    // 2.50, above the limit
    // A check at 23:59 archives nothing: the reset happens only in the check after midnight.
    loop.advance(54min);                        // 23:59, the day check finds the wrong hour
    EXPECT_FALSE(log.contains("💾 [DB]"));
    // 0.50 + 2.50 = 3.0.
    EXPECT_DOUBLE_EQ(tracker->totalDailyCost().get(), 3.0);

    loop.advance(2min);                        // 00:01 of the next day
    track("alice", AIModel::gpt4o, 50000, 0);  // 0.25
    const auto alice = tracker->dailyUsage("alice");
    // Alice's first call of the new day replaces her old record instead of adding to it, so she
    // has one call and 0.25.
    ASSERT_EQ(alice->apiCalls.size(), 1u);
    EXPECT_EQ(alice->date, local(hours(24), minutes(1)));
    EXPECT_DOUBLE_EQ(alice->totalCost, 0.25);
    EXPECT_EQ(callsOf("bob"), 1u);  // yesterday's record stays until the reset
    // The total adds bob's record from the previous day (2.50) to alice's new one (0.25), giving
    // 2.75.
    EXPECT_DOUBLE_EQ(tracker->totalDailyCost().get(), 2.75);
    EXPECT_EQ(tracker->alertUsers().get(), std::vector<std::string>{"bob"});

    loop.advance(58min);  // 00:59, the check of the hour after midnight
    // Settling after the 00:59 check lets the archive and the reset finish before the log is read.
    settle();
    EXPECT_TRUE(test::hasLine(log.lines(), "💾 [DB] Archiving daily data for 2 users"));
    EXPECT_TRUE(test::hasLine(log.lines(), "💰 [COST] Daily usage reset completed"));
    EXPECT_EQ(callsOf("alice") + callsOf("bob"), 0u);
    EXPECT_EQ(tracker->totalDailyCost().get(), 0.0);
    EXPECT_TRUE(tracker->alertUsers().get().empty());
    EXPECT_TRUE(tracker->todaysTopUsers().get().empty());
    ASSERT_EQ(resets.size(), 1u);
    // The reset event carries the time of the check, not midnight.
    EXPECT_EQ(resets[0].date, local(hours(24), minutes(59)));

    loop.advance(1h);  // 01:59
    settle();
    // The 01:59 check does not reset a second time.
    EXPECT_EQ(log.count("Daily usage reset completed"), 1u);
}

TEST_F(UserCostTrackerTest, RefusedReportsAreLoggedAndTheAccountingStands) {
    struct Case {
        CannedResponse answer;
        std::string failure;  // empty: accepted
    };
    // A JSON body with "error" supplies the logged message; an empty or non-JSON body falls back
    // to "HTTP <status>"; a 200 is accepted even when its body is not JSON.
    const std::vector<Case> cases{
        {CannedResponse::json(R"({"error":"usage store unavailable"})", 500),
         "usage store unavailable"},
        {CannedResponse::json("", 500), "HTTP 500"},
        {CannedResponse::json(R"({"error":"invalid token"})", 401), "invalid token"},
        {CannedResponse::json("", 401), "HTTP 401"},
        {CannedResponse::json("Not Found", 404), "HTTP 404"},
        {CannedResponse::json("<html>ok</html>", 200), ""},
    };
    size_t accounted = 0;
    for (const auto& c : cases) {
        // Each canned answer is queued for the next report only.
        web.server.enqueue("POST", test::FakeWebAPI::trackPath, c.answer);
        log.clear();
        track("user-1", AIModel::gpt4oMini, 1000, 200);
        // The call is counted whether or not its report was accepted.
        EXPECT_EQ(callsOf("user-1"), ++accounted);
        if (c.failure.empty()) {
            EXPECT_FALSE(log.contains("Failed to track API call"));
        } else {
            EXPECT_TRUE(
                test::hasLine(log.lines(), "⚠️ [COST] Failed to track API call: " + c.failure));
        }
    }

    // Dropped every time, also on libcurl's one retry over a fresh connection.
    web.server.on("POST", test::FakeWebAPI::trackPath,
                  [](const test::RecordedRequest&) { return CannedResponse::dropped(); });
    log.clear();
    track("user-1", AIModel::gpt4oMini, 1000, 200);
    // Only the prefix is checked, because the text for a dropped connection comes from the
    // transport.
    EXPECT_TRUE(test::hasLineStartingWith(log.lines(), "⚠️ [COST] Failed to track API call: "));

    const size_t sent = web.server.requestCount();
    // With no token, nothing is sent: the request count stays the same and the failure is logged.
    web.client.clearAuthToken();
    log.clear();
    track("user-1", AIModel::gpt4oMini, 1000, 200);
    EXPECT_TRUE(
        test::hasLine(log.lines(), "⚠️ [COST] Failed to track API call: No auth token"));
    EXPECT_EQ(web.server.requestCount(), sent);
    // The dropped call and the call without a token are both still accounted, hence the extra two.
    EXPECT_EQ(callsOf("user-1"), accounted + 2);
}

// Request tasks on many threads report at once; the usage cache is the tracking queue's alone.
TEST_F(UserCostTrackerTest, CallsFromManyThreadsAreEachAccountedAndReported) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                // Threads 1 and 3 report for alice and threads 0 and 2 for bob, 25 calls each, so
                // each user gets 50.
                tracker->trackAPICall(t % 2 ? "alice" : "bob", APICallType::actionResolution,
                                      AIModel::gpt4o, 1000, 0, 250, UserTier::free);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Settling only after every thread has joined makes sure all 100 queued calls are accounted.
    settle();
    EXPECT_EQ(callsOf("alice"), 50u);
    EXPECT_EQ(callsOf("bob"), 50u);
    // Each call costs 1000 × 0.005/1000 = 0.005, so 100 calls total 0.5; the tolerance allows for
    // rounding in the floating-point sum.
    EXPECT_NEAR(tracker->totalDailyCost().get(), 0.5, 1e-12);
    EXPECT_EQ(web.reports().size(), 100u);
    EXPECT_EQ(log.count(": action_resolution - $0.0050"), 100u);
}

}  // namespace
}  // namespace velko
