/*
 * Tests ManualMainLoop, a loop driven by hand in virtual time: posted tasks wait for runUntilIdle,
 * advance moves its clock and fires due timers in time order, a TimerHandle ends its timer when
 * cancelled, destroyed or overwritten, and a task that throws is logged while the loop goes on.
 * DelayedCalls and SlidingTimer are built on the same loop and checked for when they release what
 * their calls captured and how many loop timers they hold. Constructing a ManualMainLoop makes it
 * MainLoop::main() until it is destroyed, when the one before comes back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/DelayedCalls.h"
#include "platform/ManualMainLoop.h"
#include "platform/SlidingTimer.h"
#include "platform/TaskPool.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

TEST(MainLoop, PostedTasksRunInOrderOnlyWhenTheLoopRuns) {
    ManualMainLoop loop;
    std::vector<int> order;
    loop.post([&] { order.push_back(1); });
    loop.post([&] {
        order.push_back(2);
        // A task posted while the queue runs goes behind 3, and the same runUntilIdle still runs
        // it.
        loop.post([&] { order.push_back(4); });
    });
    loop.post([&] { order.push_back(3); });
    EXPECT_TRUE(order.empty());
    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(MainLoop, TimersFireInTimeOrderIncludingTimersScheduledByTimers) {
    ManualMainLoop loop;
    std::vector<std::string> fired;
    auto late = loop.scheduleOnce(3s, [&] { fired.push_back("3s"); });
    TimerHandle chained;
    auto early = loop.scheduleOnce(1s, [&] {
        fired.push_back("1s");
        // Scheduled at virtual 1s for 500ms later, this timer is due at 1.5s, inside the 2s
        // advance, so advance also fires timers scheduled during it.
        chained = loop.scheduleOnce(500ms, [&] { fired.push_back("1.5s"); });
    });
    loop.advance(2s);
    EXPECT_EQ(fired, (std::vector<std::string>{"1s", "1.5s"}));
    loop.advance(1s);
    EXPECT_EQ(fired, (std::vector<std::string>{"1s", "1.5s", "3s"}));
    // A one-shot timer that has fired is no longer active, though its handle still lives.
    EXPECT_FALSE(late.isActive());
}

TEST(MainLoop, RepeatingTimerKeepsCadenceOverLongVirtualSpans) {
    ManualMainLoop loop;
    std::vector<double> at;
    const auto start = loop.clock().now();
    auto timer =
        loop.scheduleRepeating(1s, [&] { at.push_back(toSeconds(loop.clock().now() - start)); });

    const auto realStart = std::chrono::steady_clock::now();
    // 300 ticks a second apart in virtual time, stamped exactly 1.0 to 300.0 with no drift; the
    // real-time bound shows advance does not sleep through the span.
    loop.advance(300s);
    const auto realSpent = std::chrono::steady_clock::now() - realStart;

    ASSERT_EQ(at.size(), 300u);
    EXPECT_DOUBLE_EQ(at.front(), 1.0);
    EXPECT_DOUBLE_EQ(at.back(), 300.0);
    EXPECT_LT(realSpent, 2s);
}

TEST(MainLoop, CancelledAndDestroyedTimersNeverFire) {
    ManualMainLoop loop;
    int fired = 0;
    auto cancelled = loop.scheduleOnce(1s, [&] { ++fired; });
    cancelled.cancel();
    {
        // The handle goes out of scope at once, ending the repeating timer before it ever fires.
        auto dropped = loop.scheduleRepeating(1s, [&] { ++fired; });
    }
    TimerHandle selfStopping;
    selfStopping = loop.scheduleRepeating(1s, [&] {
        ++fired;
        // Cancelling from its own callback stops the repeating timer after one run, so fired ends
        // at 1 and no timer is left pending.
        selfStopping.cancel();
    });
    loop.advance(10s);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST(MainLoop, MovingAHandleCancelsTheTimerItReplaces) {
    ManualMainLoop loop;
    std::vector<int> fired;
    TimerHandle handle = loop.scheduleOnce(1s, [&] { fired.push_back(1); });
    // Assigning a new handle ends the 1s timer the old one held, so only the 2s one fires.
    handle = loop.scheduleOnce(2s, [&] { fired.push_back(2); });
    loop.advance(5s);
    EXPECT_EQ(fired, (std::vector<int>{2}));
}

// A pending call may hold the only other reference to something its owner owns (a panel it
// fades out): cancelled, it must let go at once, or the thing outlives its owner and hears
// notifications meant for objects that are gone.
TEST(DelayedCalls, ACallThatWillNotRunLetsGoOfWhatItCapturedAtOnce) {
    // Each case ends the pending call a different way, cancelAll or destroying the DelayedCalls,
    // before it is due.
    struct Case {
        const char* how;
        std::function<void(std::unique_ptr<DelayedCalls>&)> end;
    };
    const std::vector<Case> cases{
        {"cancelled", [](auto& calls) { calls->cancelAll(); }},
        {"owner gone", [](auto& calls) { calls.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ManualMainLoop loop;
        auto calls = std::make_unique<DelayedCalls>(loop);
        auto panel = std::make_shared<int>(7);
        const std::weak_ptr<int> watched = panel;
        bool ran = false;
        calls->after(1s, [panel = std::move(panel), &ran] { ran = *panel == 7; });
        c.end(calls);
        // The lambda held the only shared_ptr, so expiry here shows its capture was destroyed at
        // the cancel, not at the due time or with the loop.
        EXPECT_TRUE(watched.expired());
        loop.advance(2s);
        EXPECT_FALSE(ran);
    }
}

// A call may end every call of its owner, its own included, while it runs; what it captured
// lives until it returns, then goes.
TEST(DelayedCalls, ACallThatCancelsItsOwnersCallsFinishesAndThenLetsGo) {
    ManualMainLoop loop;
    DelayedCalls calls(loop);
    auto panel = std::make_shared<std::string>("toolbar");
    const std::weak_ptr<std::string> watched = panel;
    std::string seen;
    calls.after(1s, [&calls, &seen, panel = std::move(panel)] {
        // Cancelling from inside the running call must not destroy the lambda under it: *panel is
        // still read afterwards.
        calls.cancelAll();
        seen = *panel;
    });
    loop.advance(1s);
    EXPECT_EQ(seen, "toolbar");
    // Once the call has returned, its capture is gone.
    EXPECT_TRUE(watched.expired());
}

// Restarted every 64 ms for a second and then left alone, it fires once, its delay after the last
// restart, as a timer scheduled anew each time would; the loop holds one timer throughout.
TEST(SlidingTimer, FiresOnceItsDelayAfterTheLastRestartOnOneLoopTimer) {
    ManualMainLoop loop;
    const auto start = loop.clock().now();
    std::vector<Duration> fired;
    SlidingTimer timer(loop, 2s, [&] { fired.push_back(loop.clock().now() - start); });
    // Restarts at 0, 64, and so on up to 15 × 64 = 960 ms; the loop then stands at 1024 ms, and
    // the 2s advance reaches 3024 ms, past the one firing at 960 ms + 2s = 2960 ms.
    for (int i = 0; i < 16; ++i) {
        timer.restart();
        // Restarting moves the one loop timer rather than adding another.
        EXPECT_EQ(loop.pendingTimerCount(), 1U);
        loop.advance(64ms);
    }
    loop.advance(2s);
    EXPECT_EQ(fired, std::vector<Duration>{15 * 64ms + 2s});
    EXPECT_FALSE(timer.isActive());

    timer.restart();
    loop.advance(1s);
    timer.cancel();
    timer.restart();  // after a cancel the delay counts from here
    // The restart came 1s after the earlier one, so counting from the cancelled start would fire
    // at 1000 ms; nothing at 1999 ms and one call at 2000 ms shows the delay counts from the
    // restart.
    loop.advance(1999ms);
    EXPECT_EQ(fired.size(), 1U);
    loop.advance(1ms);
    EXPECT_EQ(fired.size(), 2U);
    timer.cancel();
    loop.advance(10s);
    EXPECT_EQ(fired.size(), 2U);
    EXPECT_EQ(loop.pendingTimerCount(), 0U);
}

TEST(MainLoop, WorkPostedFromAnotherThreadRunsOnTheMainThread) {
    ManualMainLoop loop;
    std::thread::id ranOn;
    bool wasMain = false;
    std::thread worker([&] {
        EXPECT_FALSE(loop.isMainThread());
        // Posted from the worker thread; it runs only when the main thread calls runUntilIdle
        // after the join.
        loop.post([&] {
            ranOn = std::this_thread::get_id();
            wasMain = loop.isMainThread();
        });
    });
    worker.join();
    loop.runUntilIdle();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(wasMain);
}

TEST(MainLoop, DispatchRunsAtOnceOnTheMainThread) {
    ManualMainLoop loop;
    bool ran = false;
    // Called on the main thread, dispatch runs the work inline, with no runUntilIdle.
    loop.dispatch([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(MainLoop, InstallsItselfAsTheProcessLoopWhileItLives) {
    ManualMainLoop outer;
    {
        ManualMainLoop inner;
        // The inner loop takes over as the process loop, and once destroyed the outer one is back.
        EXPECT_EQ(&MainLoop::main(), &inner);
    }
    EXPECT_EQ(&MainLoop::main(), &outer);
}

// A task that throws is logged and the loop goes on with the rest, as pool tasks are.
TEST(MainLoop, ATaskThatThrowsIsLoggedAndTheLoopGoesOn) {
    test::LogCapture log;
    ManualMainLoop loop;
    std::vector<std::string> ran;
    loop.post([] { throw std::runtime_error("posted went wrong"); });
    loop.post([&] { ran.push_back("posted"); });
    auto once = loop.scheduleOnce(1s, [] { throw 42; });
    auto repeating = loop.scheduleRepeating(1s, [&] {
        ran.push_back("tick");
        throw std::runtime_error("tick went wrong");
    });
    // Over 2s the posted throw and the posted push run, then at 1s the one-shot throw and the
    // first tick, and at 2s the second tick, each tick throwing.
    loop.advance(2s);
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "tick", "tick"}));
    EXPECT_TRUE(log.contains("❌ [TASK] Unhandled error in main-loop task: posted went wrong"));
    EXPECT_EQ(log.count("❌ [TASK] Unhandled error in main-loop task: tick went wrong"), 2u);
    // The bare prefix counts every logged error: one posted, one from the one-shot and two from
    // the ticks.
    EXPECT_EQ(log.count("❌ [TASK] Unhandled error in main-loop task"), 4u);
}

}  // namespace
}  // namespace velko
