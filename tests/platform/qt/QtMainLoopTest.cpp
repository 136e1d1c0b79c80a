#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/FunctionRef.h"
#include "platform/TaskPool.h"
#include "platform/qt/QtMainLoop.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// The app's loop on Qt's event loop: the same ordering promises as the test loop, with real
// (short) time.
class QtMainLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "velko_platform_qt_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }

    // Runs Qt's event loop until `done` holds or a real-time limit passes.
    static bool spinUntil(FunctionRef<bool()> done) {
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < limit) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        return done();
    }

    QtMainLoop loop;
};

TEST_F(QtMainLoopTest, PostsFromAnyThreadRunInOrderOnTheGuiThread) {
    std::vector<int> order;
    bool allOnMain = true;
    loop.post([&] { order.push_back(1); });
    std::thread worker([&] {
        for (int i = 2; i <= 4; ++i) {
            loop.post([&, i] {
                allOnMain = allOnMain && loop.isMainThread();
                order.push_back(i);
            });
        }
    });
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(allOnMain);
}

// A worker's result reaches the main thread through the post alone, the worker still running:
// under ThreadSanitizer the post must order the worker's writes before the task's reads.
TEST_F(QtMainLoopTest, WhatAWorkerWroteBeforePostingIsSeenByTheTask) {
    std::string result;
    std::string seen;
    std::atomic<bool> read{false};
    std::thread worker([&] {
        result = "transcribed on the worker";
        loop.post([&] { seen = result; });
        while (!read.load()) std::this_thread::yield();
    });
    const bool ran = spinUntil([&] { return !seen.empty(); });
    read.store(true);
    worker.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(seen, "transcribed on the worker");
}

TEST_F(QtMainLoopTest, TimersFireInTimeOrderAndStopWhenCancelled) {
    std::vector<std::string> fired;
    const auto before = std::chrono::steady_clock::now();
    auto late = loop.scheduleOnce(40ms, [&] { fired.push_back("late"); });
    auto early = loop.scheduleOnce(5ms, [&] { fired.push_back("early"); });
    // Real time: a main thread held up 35 ms between the two calls (a busy machine) makes
    // "early" due last; the order is checked whenever it was surely due first.
    const bool earlyIsDueFirst = std::chrono::steady_clock::now() - before < 35ms;
    int ticks = 0;
    TimerHandle repeating;
    repeating = loop.scheduleRepeating(5ms, [&] {
        if (++ticks == 3) repeating.cancel();
    });
    auto cancelled = loop.scheduleOnce(1ms, [&] { fired.push_back("cancelled"); });
    cancelled.cancel();
    ASSERT_TRUE(spinUntil([&] { return fired.size() == 2 && !repeating.isActive(); }));
    if (earlyIsDueFirst) {
        EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(late.isActive());
}

TEST_F(QtMainLoopTest, TimersScheduledFromWorkersStartOnTheGuiThread) {
    TaskPool pool;
    bool fired = false;
    TimerHandle handle;
    pool.run([&] { handle = loop.scheduleOnce(1ms, [&] { fired = loop.isMainThread(); }); }).get();
    EXPECT_TRUE(spinUntil([&] { return fired; }));
}

// A cancelled timer stops at once, whichever thread cancels it: it no longer wakes the main
// thread at what would have been its time.
TEST_F(QtMainLoopTest, ACancelledTimerStopsAtOnceFromAnyThread) {
    bool ran = false;
    auto once = loop.scheduleOnce(10s, [&] { ran = true; });
    auto repeating = loop.scheduleRepeating(10s, [&] { ran = true; });
    auto fromWorker = loop.scheduleOnce(20ms, [&] { ran = true; });
    EXPECT_EQ(loop.qtTimerCount(), 3U);
    once.cancel();
    EXPECT_EQ(loop.qtTimerCount(), 2U);
    { const TimerHandle gone = std::move(repeating); }
    EXPECT_EQ(loop.qtTimerCount(), 1U);
    std::thread([&] { fromWorker.cancel(); }).join();
    EXPECT_TRUE(spinUntil([&] { return loop.qtTimerCount() == 0; }));
    bool later = false;
    auto marker = loop.scheduleOnce(40ms, [&] { later = true; });
    ASSERT_TRUE(spinUntil([&] { return later; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(fromWorker.isActive());
}

// One-shots by the hundred, from the main thread and from workers, some started by a repeating
// timer's task as it runs: each runs once, none before its time, and none is left behind.
TEST_F(QtMainLoopTest, ManyOneShotsEachRunOnceAndNeverEarly) {
    using Steady = std::chrono::steady_clock;
    std::vector<int> runs(600, 0);
    int early = 0;
    std::vector<TimerHandle> handles;
    std::mutex handlesMutex;
    auto schedule = [&](int i) {
        const auto delay = std::chrono::microseconds(100 + 97 * (i % 200));
        const auto at = Steady::now();
        auto handle = loop.scheduleOnce(delay, [&, i, delay, at] {
            ++runs[static_cast<std::size_t>(i)];
            if (Steady::now() - at < delay) ++early;
        });
        const std::lock_guard lock(handlesMutex);
        handles.push_back(std::move(handle));
    };
    for (int i = 0; i < 200; ++i) schedule(i);
    std::thread worker([&] {
        for (int i = 200; i < 400; ++i) schedule(i);
    });
    worker.join();
    int ticks = 0;
    TimerHandle repeating;
    repeating = loop.scheduleRepeating(2ms, [&] {
        for (int i = 0; i < 50; ++i) schedule(400 + ticks * 50 + i);
        if (++ticks == 4) repeating.cancel();
    });
    ASSERT_TRUE(spinUntil([&] {
        return ticks == 4 && std::all_of(runs.begin(), runs.end(), [](int n) { return n > 0; });
    }));
    EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](int n) { return n == 1; }));
    EXPECT_EQ(early, 0);
    EXPECT_EQ(loop.qtTimerCount(), 0U);
}

// A handle may outlive its loop (a worker's object destroyed after the window closed): its
// cancel, on any thread, finds the loop gone and does nothing.
TEST_F(QtMainLoopTest, HandlesCancelAfterTheLoopIsGone) {
    auto gone = std::make_unique<QtMainLoop>();
    auto onMain = gone->scheduleOnce(10s, [] {});
    auto onWorker = gone->scheduleRepeating(10s, [] {});
    gone.reset();
    onMain.cancel();
    std::thread([&] { onWorker.cancel(); }).join();
    EXPECT_FALSE(onMain.isActive());
    EXPECT_FALSE(onWorker.isActive());
}

// An exception escaping a task must not unwind through Qt's event loop (which ends the
// process): it is logged, and later work still runs.
TEST_F(QtMainLoopTest, ATaskThatThrowsIsLoggedAndTheLoopGoesOn) {
    test::LogCapture log;
    bool after = false;
    loop.post([] { throw std::runtime_error("posted went wrong"); });
    auto timer = loop.scheduleOnce(5ms, [] { throw std::runtime_error("timer went wrong"); });
    auto later = loop.scheduleOnce(30ms, [&] { after = true; });
    ASSERT_TRUE(spinUntil([&] { return after; }));
    EXPECT_TRUE(log.contains("❌ [TASK] Unhandled error in main-loop task: posted went wrong"));
    EXPECT_TRUE(log.contains("❌ [TASK] Unhandled error in main-loop task: timer went wrong"));
}

}  // namespace
}  // namespace velko
