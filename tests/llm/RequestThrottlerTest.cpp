/*
 * Drives the request throttler through the rules it enforces: five running slots, fifty grants in
 * any rolling minute, a twenty-place priority queue whose entries expire, and rate-limit back-off
 * that high and urgent requests bypass. Callers ask for permits on pool workers and record
 * "granted" or their failure, while a manual main loop moves virtual time and runs the throttler's
 * timers and published-state updates. Most helpers run the loop until idle after each step, so
 * each assertion sees the throttler after it has reacted. A jitter value the test sets stands in
 * for the random part of the back-off.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ThrottleCallers.h"
#include "llm/RequestThrottler.h"
#include "platform/ManualMainLoop.h"
#include "support/Lines.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using P = RequestPriority;

// The failure text both for a normal request asked during a rate limit and for one evicted from a
// full queue.
constexpr const char* kRateLimited = "OpenAI API rate limit exceeded";

class RequestThrottlerTest : public testing::Test {
protected:
    void TearDown() override {
        // Order matters: held callers are released first, queued ones are then timed out by moving
        // past the queue's expiry, and only then can join() wait for every worker without hanging.
        callers.finishAll();
        loop.advance(RequestThrottler::queueExpiry + 1s);  // ends callers still queued
        callers.join();
        loop.runUntilIdle();
    }

    void ask(const std::string& name, P priority = P::normal, bool hold = true) {
        callers.ask(name, priority, hold);
        loop.runUntilIdle();
    }

    void finish(const std::string& name) {
        callers.finish(name);
        loop.runUntilIdle();
    }

    // Fills the five running slots with held requests "slot0".."slot4".
    void fillSlots() {
        for (int i = 0; i < RequestThrottler::maxConcurrentRequests; ++i) {
            ask("slot" + std::to_string(i));
        }
    }

    // What a normal request asking now would meet: "granted" or the failure.
    std::string probe() {
        // A fresh name each time keeps probes apart in the shared event list; the probe is not
        // held, so a grant frees its slot at once.
        const std::string name = "probe" + std::to_string(probes_++);
        ask(name, P::normal, false);
        const auto events = callers.events();
        for (const auto& event : events) {
            if (event == name + " granted") return "granted";
            if (event.starts_with(name + ": ")) return event.substr(name.size() + 2);
        }
        return "waiting";
    }

    std::vector<VelkoError> reports() const { return reports_.get(); }

    ManualMainLoop loop;
    test::LogCapture log;
    ErrorManager errors{loop};
    std::atomic<double> jitter{0.5};
    // The throttler reads its jitter through this function, so a test fixes each back-off by
    // setting `jitter` just before the rate limit.
    RequestThrottler throttler{loop, errors, [this] { return jitter.load(); }};
    test::ThrottleCallers callers{throttler, loop.clock()};

private:
    void SetUp() override {
        errors.onErrorOccurred = [this](const VelkoError& error) {
            reports_.write([&](auto& reports) { reports.push_back(error); });
        };
    }

    int probes_ = 0;
    Guarded<std::vector<VelkoError>> reports_;
};

TEST_F(RequestThrottlerTest, HighAndUrgentPassAtOnceEvenWhileRateLimited) {
    throttler.handleRateLimit(60);

    // While rate-limited, high and urgent permits come without a slot and without counting toward
    // the minute's budget, as the zero counts below show, yet a normal request fails at once.
    for (const P priority : {P::high, P::urgent}) {
        const ThrottlePermit permit = throttler.acquirePermit(priority);
        EXPECT_FALSE(permit.holdsSlot());
    }
    EXPECT_EQ(probe(), kRateLimited);
    const auto status = throttler.getThrottleStatus();
    EXPECT_EQ(status.activeRequests, 0);
    EXPECT_EQ(status.requestsInLastMinute, 0);
    EXPECT_TRUE(log.contains("🎯 [DEBUG THROTTLER] HIGH/URGENT priority - BYPASSING throttle!"));
}

// The client reports every success; a high request's success must not free a slot it never took.
TEST_F(RequestThrottlerTest, HighRequestsSuccessFreesNoSlot) {
    // Every slot is held and "waiting" is queued behind them, so only a slot given back can admit
    // it.
    fillSlots();
    ask("waiting");
    {
        const ThrottlePermit permit = throttler.acquirePermit(P::high);
        // This success comes with a slotless permit, so the active count must stay at five.
        throttler.recordSuccess();
    }
    loop.runUntilIdle();
    EXPECT_FALSE(test::hasLine(callers.events(), "waiting granted"));
    EXPECT_EQ(throttler.getThrottleStatus().activeRequests, 5);

    finish("slot0");
    EXPECT_TRUE(test::hasLine(callers.events(), "waiting granted"));
}

// Requests that fail (no success reported) used to keep their slots: five of them blocked all.
TEST_F(RequestThrottlerTest, EveryAdmittedRequestGivesItsSlotBackOnceWhateverItsOutcome) {
    // Each of these ends at once with no success recorded, and still all five slots come back.
    for (int i = 0; i < 5; ++i) ask("failing" + std::to_string(i), P::normal, false);
    EXPECT_EQ(throttler.getThrottleStatus().activeRequests, 0);
    EXPECT_EQ(probe(), "granted");

    // Two permits now hold slots; the rest checks that the second gives back exactly one slot
    // however it is moved, released or overwritten.
    ThrottlePermit kept = throttler.acquirePermit(P::low);
    ThrottlePermit first = throttler.acquirePermit(P::normal);
    ThrottlePermit moved = std::move(first);
    moved.release();
    moved.release();
    first = ThrottlePermit();
    EXPECT_TRUE(kept.holdsSlot());
    EXPECT_EQ(throttler.getThrottleStatus().activeRequests, 1);
}

TEST_F(RequestThrottlerTest, GrantsAtMostFiftyInAnyRollingMinute) {
    struct Step {
        double at;       // seconds since the start
        int asks;        // quick requests asked at that moment
        size_t granted;  // grants so far
        int queued;
    };
    // At 0 s thirty are granted; at 20 s twenty more reach fifty and one waits. At 60 s the thirty
    // from 0 s leave the window, so the waiting one passes; the thirty asked then meet a window of
    // twenty-one, so twenty-nine pass and one waits until the twenty from 20 s leave at 80 s.
    const std::vector<Step> steps{
        {0, 30, 30, 0},  {20, 21, 50, 1},  {59.9, 0, 50, 1}, {60, 0, 51, 0},
        {60, 30, 80, 1}, {79.9, 0, 80, 1}, {80, 0, 81, 0},
    };
    const TimePoint start = loop.clock().now();
    int asked = 0;
    for (const auto& step : steps) {
        // Moves to the step's absolute time; the second step at 60 s advances by zero.
        loop.advance(start + seconds(step.at) - loop.clock().now());
        for (int i = 0; i < step.asks; ++i)
            callers.ask("q" + std::to_string(asked++), P::normal, false);
        loop.runUntilIdle();
        EXPECT_EQ(callers.granted(), step.granted) << "at " << step.at;
        EXPECT_EQ(throttler.getThrottleStatus().queueSize, step.queued) << "at " << step.at;
    }
    EXPECT_LE(callers.maxRunning(), 5);
}

TEST_F(RequestThrottlerTest, RunsAtMostFiveAtOnce) {
    struct Step {
        std::string action;  // "+name" asks, "-name" finishes
        int active;
        int queued;
    };
    // Once five run, each finish hands its slot straight to the next queued caller, so the active
    // count stays at five until the queue empties and the last step drops it to four.
    const std::vector<Step> steps{
        {"+a", 1, 0}, {"+b", 2, 0}, {"+c", 3, 0}, {"+d", 4, 0}, {"+e", 5, 0},
        {"+f", 5, 1}, {"+g", 5, 2}, {"-a", 5, 1}, {"-b", 5, 0}, {"-c", 4, 0},
    };
    for (const auto& step : steps) {
        const std::string name = step.action.substr(1);
        step.action[0] == '+' ? ask(name) : finish(name);
        const auto status = throttler.getThrottleStatus();
        EXPECT_EQ(status.activeRequests, step.active) << step.action;
        EXPECT_EQ(status.queueSize, step.queued) << step.action;
    }
    EXPECT_EQ(callers.events(),
              (std::vector<std::string>{"a granted", "b granted", "c granted", "d granted",
                                        "e granted", "f granted", "g granted"}));
}

TEST_F(RequestThrottlerTest, QueueServesHigherPriorityFirstThenArrivalOrder) {
    struct Case {
        std::vector<std::pair<std::string, P>> arrivals;
        std::vector<std::string> grants;
    };
    // Each case queues three behind five held slots and then frees the slots one by one: normals
    // go before any low whenever they arrived, and equal priorities keep arrival order.
    const std::vector<Case> cases{
        {{{"n1", P::normal}, {"n2", P::normal}, {"l1", P::low}}, {"n1", "n2", "l1"}},
        {{{"l1", P::low}, {"n1", P::normal}, {"n2", P::normal}}, {"n1", "n2", "l1"}},
        {{{"l1", P::low}, {"l2", P::low}, {"n1", P::normal}}, {"n1", "l1", "l2"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        const std::string tag = std::to_string(round++) + ".";
        const auto before = callers.events().size();
        fillSlots();
        for (const auto& [name, priority] : c.arrivals) ask(tag + name, priority, false);
        for (int i = 0; i < 5; ++i) finish("slot" + std::to_string(i));

        std::vector<std::string> grants;
        const auto events = callers.events();
        for (auto it = events.begin() + static_cast<long>(before); it != events.end(); ++it) {
            // Names are two characters, so this takes "n1" out of "0.n1 granted".
            if (it->starts_with(tag)) grants.push_back(it->substr(tag.size(), 2));
        }
        EXPECT_EQ(grants, c.grants) << "case " << tag;
        loop.advance(61s);  // a fresh minute for the next case
    }
}

TEST_F(RequestThrottlerTest, FullQueueEvictsTheOldestOfItsLowestPriority) {
    struct Case {
        std::vector<P> queued;  // twenty, in arrival order
        P newcomer;
        size_t evicted;  // index into `queued`
    };
    std::vector<P> normals(20, P::normal);
    std::vector<P> lowLast(19, P::normal);
    lowLast.push_back(P::low);
    std::vector<P> twoLows = {P::low, P::normal, P::low};
    twoLows.resize(20, P::normal);
    // A newcomer to the full queue enters in each case, and the oldest queued request of the
    // lowest priority is failed with the rate-limit text, even when it outranks the newcomer, as
    // the first case shows.
    const std::vector<Case> cases{
        {normals, P::low, 0}, {lowLast, P::normal, 19}, {twoLows, P::normal, 0}};

    int round = 0;
    for (const auto& c : cases) {
        const std::string tag = "r" + std::to_string(round++) + ".";
        fillSlots();
        for (size_t i = 0; i < c.queued.size(); ++i)
            ask(tag + std::to_string(i), c.queued[i], false);
        ask(tag + "new", c.newcomer, false);

        EXPECT_TRUE(
            test::hasLine(callers.events(), tag + std::to_string(c.evicted) + ": " + kRateLimited));
        EXPECT_EQ(throttler.getThrottleStatus().queueSize, 20);
        for (int i = 0; i < 5; ++i) finish("slot" + std::to_string(i));
        EXPECT_TRUE(test::hasLine(callers.events(), tag + "new granted"));
        // Each round grants twenty-five, so without a fresh minute the third round would pass the
        // fifty-a-minute budget.
        loop.advance(61s);
    }
}

TEST_F(RequestThrottlerTest, BackoffGrowsWithJitterAndNeverUndercutsTheClientsDelay) {
    struct Case {
        int attempt;
        double clientDelay;
        double jitter;
        double delay;
        std::string printed;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The cases fit 2^(attempt−1) times one plus twice the jitter: attempt three with jitter 0.25
    // gives 4 × 1.5 = 6 s. Growth stops by attempt four (attempt seven at full jitter still gives
    // 24 s), a larger client delay wins, a NaN or negative one is ignored, and nothing exceeds
    // 3600 s. The log prints one decimal, so 7.25 shows as 7.2, while the report truncates to
    // whole seconds.
    const std::vector<Case> cases{
        {1, 0, 0.0, 1.0, "1.0"},         {1, 0, 1.0, 3.0, "3.0"},
        {2, 0, 0.5, 4.0, "4.0"},         {3, 0, 0.25, 6.0, "6.0"},
        {4, 0, 0.0, 8.0, "8.0"},         {4, 0, 1.0, 24.0, "24.0"},
        {7, 0, 1.0, 24.0, "24.0"},       {1, 60, 1.0, 60.0, "60.0"},
        {5, 20, 0.0, 20.0, "20.0"},      {1, 7.25, 0.0, 7.25, "7.2"},
        {1, nan, 0.0, 1.0, "1.0"},       {1, -5, 0.0, 1.0, "1.0"},
        {1, inf, 0.0, 3600.0, "3600.0"}, {1, 86400 * 3, 0.0, 3600.0, "3600.0"},
    };
    for (const auto& c : cases) {
        // A success resets the attempt count, so each case climbs from attempt one.
        throttler.recordSuccess();
        // These earlier attempts use the previous case's jitter; the last call replaces their
        // limit, as attempt five with a 20 s client delay shows, where attempt four's 24 s limit
        // gives way to the 20 s one.
        for (int i = 1; i < c.attempt; ++i) throttler.handleRateLimit(0);
        jitter = c.jitter;
        throttler.handleRateLimit(c.clientDelay);

        const std::string context =
            "attempt " + std::to_string(c.attempt) + ", delay " + std::to_string(c.clientDelay);
        EXPECT_TRUE(log.contains("🔄 [THROTTLE] Rate limit hit - backoff delay: " + c.printed +
                                 "s (attempt " + std::to_string(c.attempt) + ")"))
            << context;
        EXPECT_EQ(reports().back().message, "OpenAI API rate limit hit, waiting " +
                                                std::to_string(static_cast<int64_t>(c.delay)) +
                                                " seconds with exponential backoff")
            << context;
        // A normal request fails at once while limited instead of queueing, so the two probes pin
        // the limit's end to within 100 ms.
        loop.advance(seconds(c.delay) - 100ms);
        EXPECT_EQ(probe(), kRateLimited) << context;
        loop.advance(100ms);
        EXPECT_EQ(probe(), "granted") << context;
    }
}

TEST_F(RequestThrottlerTest, RateLimitIsReportedOnceAsAWarning) {
    throttler.handleRateLimit(60);
    loop.runUntilIdle();

    ASSERT_EQ(reports().size(), 1u);
    const auto report = reports().front();
    EXPECT_EQ(report.domain, ErrorDomain::general);
    EXPECT_EQ(report.code, 7010);
    EXPECT_EQ(report.severity, ErrorSeverity::warning);
    EXPECT_EQ(report.message,
              "OpenAI API rate limit hit, waiting 60 seconds with exponential backoff");
    EXPECT_EQ(report.recoverySuggestion,
              "Request will be retried automatically with exponential backoff");
}

// A success (a high-priority call passes a rate limit) shows the service answers again: the
// limit ends at once instead of holding normal calls back for its full length.
TEST_F(RequestThrottlerTest, ASuccessEndsARateLimitStillRunning) {
    throttler.handleRateLimit(3600);
    EXPECT_EQ(probe(), kRateLimited);
    throttler.recordSuccess();
    EXPECT_EQ(probe(), "granted");
    EXPECT_FALSE(throttler.getThrottleStatus().isRateLimited);
    loop.advance(3600s);  // the ended limit's timer does not come back to end anything
    EXPECT_EQ(probe(), "granted");
}

// The clearing timer of an earlier, shorter limit used to end a later, longer one.
TEST_F(RequestThrottlerTest, LaterLongerRateLimitOutlivesTheEarlierTimer) {
    throttler.handleRateLimit(60);
    loop.advance(10s);
    throttler.handleRateLimit(300);  // ends 310 s after the start

    // 10 s plus 51 s puts the clock at 61 s, one second past the first limit's end; 249 s more
    // reaches 310 s exactly.
    loop.advance(51s);  // past the first limit's end
    EXPECT_EQ(probe(), kRateLimited);
    EXPECT_TRUE(throttler.getThrottleStatus().isRateLimited);
    loop.advance(249s - 1ms);
    EXPECT_EQ(probe(), kRateLimited);
    loop.advance(1ms);
    EXPECT_EQ(probe(), "granted");
}

// A main loop that can hold a timer between its cancellation check and its task, where a timer
// of the app's loop is when another thread cancels it a moment too late.
class LateTimerLoop final : public MainLoop {
public:
    void post(Task task) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    bool isMainThread() const override { return std::this_thread::get_id() == thread_; }
    Clock& clock() override { return clock_; }

    // Moves time to the next timer due and fires it, running `meanwhile` once the timer has
    // passed its check.
    void fireNext(const std::function<void()>& meanwhile) {
        Timer timer;
        {
            std::lock_guard lock(mutex_);
            // Picks the earliest due timer, jumps the virtual clock to it and takes it out under
            // the lock, so another thread may add or cancel timers meanwhile.
            auto next = std::min_element(timers_.begin(), timers_.end(),
                                         [](auto& a, auto& b) { return a.first < b.first; });
            ASSERT_NE(next, timers_.end());
            clock_.advance(next->first - clock_.now());
            timer = std::move(next->second);
            timers_.erase(next);
        }
        // A timer cancelled before this check is dropped; one cancelled during `meanwhile` still
        // runs its task, which is the late firing the race test needs.
        if (timer.state->cancelled.load()) return;
        meanwhile();
        timer.task();
    }

private:
    void addTimer(Timer timer) override {
        std::lock_guard lock(mutex_);
        timers_.emplace_back(clock_.now() + timer.delay, std::move(timer));
    }

    std::mutex mutex_;
    std::vector<Task> posted_;  // published-state refreshes, which this test does not read
    std::vector<std::pair<TimePoint, Timer>> timers_;
    VirtualClock clock_;
    std::thread::id thread_ = std::this_thread::get_id();
};

// A rate limit set from another thread while the earlier limit's clearing timer is already on
// its way (too late to cancel) used to be cleared by that timer at once.
TEST(RequestThrottlerRace, AClearingTimerOnItsWayLeavesALaterLimitFromAnotherThreadInForce) {
    test::LogCapture log;
    LateTimerLoop loop;
    ErrorManager errors{loop};
    RequestThrottler throttler{loop, errors, [] { return 0.5; }};
    throttler.handleRateLimit(0);  // 2 s
    // The 2 s timer has passed its check when the 300 s limit is set from a thread other than the
    // main one, so the stale task runs anyway and must leave the new limit in force.
    loop.fireNext([&] { std::thread([&] { throttler.handleRateLimit(300); }).join(); });
    EXPECT_TRUE(throttler.getThrottleStatus().isRateLimited);

    loop.fireNext([] {});  // the later limit's own timer ends it
    EXPECT_FALSE(throttler.getThrottleStatus().isRateLimited);
}

// Queued requests whose five minutes ran out used to stay suspended for good.
TEST_F(RequestThrottlerTest, QueuedRequestGivesUpAfterFiveMinutes) {
    fillSlots();
    ask("patient");
    loop.advance(RequestThrottler::queueExpiry - 100ms);
    EXPECT_FALSE(test::hasLineStartingWith(callers.events(), "patient"));

    loop.advance(100ms);
    EXPECT_TRUE(
        test::hasLine(callers.events(), "patient: Request failed: the operation timed out"));
    EXPECT_EQ(throttler.getThrottleStatus().queueSize, 0);
    // No queued caller is left to take the freed slot, so the count drops to four.
    finish("slot0");
    EXPECT_EQ(throttler.getThrottleStatus().activeRequests, 4);
}

TEST_F(RequestThrottlerTest, StatusEstimatesAFiniteWaitEvenWithEverySlotTaken) {
    EXPECT_EQ(throttler.getThrottleStatus().description(), "0/min");

    fillSlots();
    for (const char* name : {"w1", "w2", "w3"}) ask(name);
    auto status = throttler.getThrottleStatus();
    // Three queued give 6 s and one queued gives 2 s below, so each queued request adds two
    // seconds here.
    EXPECT_EQ(status.estimatedWaitTime, 6.0);
    EXPECT_EQ(status.description(), "3 queued, 5 active, 5/min, ~6s wait");

    finish("slot0");
    finish("slot1");
    status = throttler.getThrottleStatus();
    EXPECT_EQ(status.estimatedWaitTime, 2.0);
    EXPECT_EQ(status.description(), "1 queued, 5 active, 7/min, ~2s wait");

    throttler.handleRateLimit(60);
    // The 60 s limit has 47.5 s left after 12.5 s, and the description prints it truncated to 47.
    loop.advance(12500ms);
    EXPECT_EQ(throttler.getThrottleStatus().description(),
              "Rate limited, 1 queued, 5 active, 7/min, ~47s wait");
    // The fields in order are queue size, active, rate-limited, per-minute count and wait; 12.9
    // also prints truncated, as 12.
    EXPECT_EQ((ThrottleStatus{3, 5, true, 42, 12.9}).description(),
              "Rate limited, 3 queued, 5 active, 42/min, ~12s wait");
}

TEST_F(RequestThrottlerTest, MetricsWeighTheQueueTheSlotsAndTheRateLimit) {
    auto metrics = throttler.getThrottleMetrics();
    EXPECT_EQ(metrics.efficiency, 0.0);
    EXPECT_EQ(metrics.healthScore, 1.0);

    fillSlots();
    for (const char* name : {"w1", "w2", "w3"}) ask(name);
    throttler.handleRateLimit(60);
    metrics = throttler.getThrottleMetrics();
    EXPECT_DOUBLE_EQ(metrics.efficiency, 0.1);
    // Five held slots, three queued and a rate limit give three factors below one, multiplied into
    // the health score.
    EXPECT_DOUBLE_EQ(metrics.healthScore, 0.5 * 0.85 * 0.7);
    EXPECT_EQ(metrics.status.queueSize, 3);
}

TEST_F(RequestThrottlerTest, PublishedStateFollowsOnTheMainLoop) {
    std::vector<int> queueSizes;
    std::vector<bool> throttling;
    // removeDuplicates keeps only changes, so each vector lists the distinct values published,
    // starting with the value held when subscribed.
    const auto s1 = throttler.currentQueueSize().stream().removeDuplicates().subscribe(
        [&](int size) { queueSizes.push_back(size); });
    const auto s2 = throttler.isThrottling().stream().removeDuplicates().subscribe(
        [&](bool value) { throttling.push_back(value); });

    throttler.handleRateLimit(5);  // a rate limit alone shows as throttling too
    loop.runUntilIdle();
    // The limit's 5 s end turns throttling off before any slot fills; filling all five slots does
    // not turn it on, only the queue does.
    loop.advance(5s);
    fillSlots();
    ask("w1");
    ask("w2");
    EXPECT_EQ(throttler.requestsInLastMinute().get(), 5);
    finish("slot0");
    finish("slot1");

    EXPECT_EQ(queueSizes, (std::vector<int>{0, 1, 2, 1, 0}));
    EXPECT_EQ(throttling, (std::vector<bool>{false, true, false, true, false}));
    EXPECT_EQ(throttler.requestsInLastMinute().get(), 7);
}

TEST_F(RequestThrottlerTest, ManyConcurrentCallersNeverRunMoreThanFive) {
    // All twenty-five, mixing low and normal, are asked before the loop runs, so they contend for
    // the five slots at once; none are held, so all are granted within the minute's budget.
    for (int i = 0; i < 25; ++i)
        callers.ask("c" + std::to_string(i), i % 2 ? P::low : P::normal, false);
    loop.runUntilIdle();

    EXPECT_EQ(callers.granted(), 25u);
    EXPECT_LE(callers.maxRunning(), 5);
    const auto status = throttler.getThrottleStatus();
    EXPECT_EQ(status.activeRequests, 0);
    EXPECT_EQ(status.queueSize, 0);
    EXPECT_EQ(status.requestsInLastMinute, 25);
}

}  // namespace
}  // namespace velko
