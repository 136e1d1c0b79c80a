/*
 * Tests the virtual clock that ManualMainLoop hands out, plus the real system clock. Worker
 * threads in a TaskPool sleep on the loop's clock and wake only when loop.advance moves virtual
 * time past their deadlines. Timers, sleepers and tasks posted from workers are expected to run in
 * time order, and a cancellation ends a sleep without moving time. Wall time follows advance and
 * can be reset. The last test reads Linux's per-thread status files to count how often a waiting
 * thread went back to sleep.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ManualMainLoop.h"
#include "platform/TaskPool.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

TEST(VirtualClock, WorkerRetryBackOffRunsInVirtualTime) {
    ManualMainLoop loop;
    TaskPool pool;
    Clock& clock = loop.clock();
    const auto start = clock.now();
    std::vector<double> attempts;
    std::mutex mutex;

    auto done = pool.run([&] {
        for (double wait : {1.0, 2.0, 4.0}) {
            clock.sleepFor(seconds(wait));
            std::lock_guard lock(mutex);
            attempts.push_back(toSeconds(clock.now() - start));
        }
        return 42;
    });

    // Only the first sleep, which ends at virtual 1 s, is past. The worker's next deadline is 1+2
    // = 3 s, so attempts must still hold just 1.0.
    loop.advance(1s);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(attempts, (std::vector<double>{1.0}));
    }
    // Six more seconds bring the clock to 7 s, passing the deadlines at 3 s and 7 s. The offsets
    // recorded are the running sums 1, 1+2 and 1+2+4.
    loop.advance(6s);
    ASSERT_TRUE(done.isReady());
    EXPECT_EQ(done.get(), 42);
    // Read without the mutex: the worker has already returned, because done is ready.
    EXPECT_EQ(attempts, (std::vector<double>{1.0, 3.0, 7.0}));
}

TEST(VirtualClock, SleepersAndTimersInterleaveInTimeOrder) {
    ManualMainLoop loop;
    TaskPool pool;
    std::vector<std::string> events;
    std::mutex mutex;
    auto record = [&](std::string what) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(what));
    };
    auto timer = loop.scheduleRepeating(2s, [&] { record("timer"); });
    pool.post([&] {
        loop.clock().sleepFor(3s);
        record("worker");
        loop.post([&] { record("posted by worker"); });
    });
    // Four virtual seconds pass the timer at 2 s, the worker's wake at 3 s and the timer again at
    // 4 s. The task the worker posts at 3 s must run before the 4 s timer.
    loop.advance(4s);
    EXPECT_EQ(events, (std::vector<std::string>{"timer", "worker", "posted by worker", "timer"}));
}

TEST(VirtualClock, CancellationWakesASleeperWithoutMovingTime) {
    ManualMainLoop loop;
    TaskPool pool;
    CancellationSource source;
    auto slept = pool.run([&] { return loop.clock().sleepFor(60s, source.token()); });
    // No virtual time is advanced, so the 60 s sleep is expected to be still pending here.
    loop.runUntilIdle();
    EXPECT_FALSE(slept.isReady());
    source.cancel();
    // The sleep returns false when a cancellation, not its deadline, ends it.
    EXPECT_FALSE(slept.get());
}

TEST(VirtualClock, WallTimeFollowsAdvanceAndCanBeSet) {
    VirtualClock clock;
    const auto wall = clock.wallNow();
    clock.advance(90s);
    EXPECT_EQ(clock.wallNow() - wall, 90s);
    const WallTime nearMidnight{std::chrono::seconds(1767657599)};  // 2026-01-05 23:59:59 UTC
    clock.setWallTime(nearMidnight);
    clock.advance(2s);
    EXPECT_EQ(clock.wallNow(), nearMidnight + 2s);
}

TEST(VirtualClock, RealClockSleepsEndAtTheirDeadline) {
    const auto start = std::chrono::steady_clock::now();
    // The predicate never holds, so only the 20 ms deadline can end the wait, and it reports
    // timedOut.
    EXPECT_EQ(Clock::system().waitFor(20ms, [] { return false; }), WaitResult::timedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

// A thread of this process: its scheduling state and how often it went to sleep.
struct ThreadState {
    // Stays '?' if the status file has no State: field or cannot be opened.
    char state = '?';
    // Stays -1 if the voluntary_ctxt_switches: field is missing.
    long sleeps = -1;

    // Reads the file as whitespace-separated tokens and takes the token after each wanted label.
    // This works only on Linux, where /proc/self/task exists.
    static ThreadState of(pid_t tid) {
        ThreadState read;
        std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
        for (std::string field; status >> field;) {
            if (field == "State:") status >> read.state;
            if (field == "voluntary_ctxt_switches:") status >> read.sleeps;
        }
        return read;
    }
};

// Futures fulfilled and pool work ending elsewhere do not end this wait: its thread sleeps on
// through them, where it used to wake for every one and look at its condition again.
TEST(VirtualClock, AWaitSleepsThroughChangesThatDoNotEndIt) {
    Promise<int> awaited;
    const Future<int> answer = awaited.future();
    std::atomic<pid_t> waiterId{0};
    std::thread waiter([&] {
        waiterId = gettid();
        EXPECT_EQ(answer.get(), 7);
    });
    // Waits up to 5 s for the waiter to publish its id and reach state 'S'. The baseline count of
    // sleeps is then taken while it already waits on answer.
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while ((waiterId == 0 || ThreadState::of(waiterId).state != 'S') &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    const long sleepsBefore = ThreadState::of(waiterId).sleeps;
    TaskPool pool;
    // Runs 200 unrelated fulfilments and 200 pool round trips. Fewer than 20 new voluntary
    // switches means the waiter did not wake for each of them.
    for (int i = 0; i < 200; ++i) {
        Promise<int> other;
        other.setValue(i);
        pool.run([] { return 0; }).get();
    }
    EXPECT_LT(ThreadState::of(waiterId).sleeps - sleepsBefore, 20);
    // Only this value lets the waiter's get() return, so join() would block without it.
    awaited.setValue(7);
    waiter.join();
}

}  // namespace
}  // namespace velko
