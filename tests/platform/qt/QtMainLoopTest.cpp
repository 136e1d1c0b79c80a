#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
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
