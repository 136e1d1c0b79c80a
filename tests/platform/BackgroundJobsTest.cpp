/*
 * Tests BackgroundJobs, which counts jobs wrapped with track or trackCancellable, or posted to a
 * TaskPool, and lets an owner wait until that count drops to zero. The wait is either unbounded or
 * limited by a deadline on a Clock. ManualMainLoop's virtual clock moves time forward without
 * sleeping, while TaskPool threads run jobs and waits concurrently. Cancellation is observed
 * through cancellableCount and the token each cancellable job receives.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/BackgroundJobs.h"
#include "platform/ManualMainLoop.h"
#include "platform/TaskPool.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// A capture that records, as it dies, whether its job still counted: an owner waiting for its
// jobs must not be let go while a job's captures are still alive.
struct CountedAtDeath {
    BackgroundJobs& jobs;
    Clock& clock;
    std::atomic<int>& countedAtDeath;
    // A deadline of now turns waitUntilDone into an immediate check: it is false while any job
    // still counts, and that case is what gets recorded.
    ~CountedAtDeath() {
        if (!jobs.waitUntilDone(clock, clock.now())) ++countedAtDeath;
    }
};

TEST(BackgroundJobs, AJobCountsUntilItHasRunOrBeenDroppedAndItsCapturesDieFirst) {
    ManualMainLoop loop;
    Clock& clock = loop.clock();
    // The same checks run once for a job that is called and released, and once for a job released
    // without ever running.
    for (const bool runs : {true, false}) {
        SCOPED_TRACE(runs ? "run" : "dropped unrun");
        BackgroundJobs jobs;
        std::atomic<int> countedAtDeath = 0;
        int ran = 0;
        // The shared pointer is moved into the job's lambda, so the capture dies only when the
        // wrapped callable is destroyed.
        auto capture = std::make_shared<CountedAtDeath>(jobs, clock, countedAtDeath);
        auto job = jobs.track([&ran, capture = std::move(capture)] { ++ran; });
        // The job is still held, so it counts and the immediate check fails.
        EXPECT_FALSE(jobs.waitUntilDone(clock, clock.now()));
        if (runs) job();
        // Releasing the last handle ends the job. Its capture dies first and sees itself still
        // counted, which is why countedAtDeath is 1 in both runs.
        job = nullptr;
        EXPECT_TRUE(jobs.waitUntilDone(clock, clock.now()));
        EXPECT_EQ(ran, runs ? 1 : 0);
        EXPECT_EQ(countedAtDeath, 1);
    }
}

TEST(BackgroundJobs, WaitingCoversJobsThatRunningJobsStart) {
    TaskPool pool;
    BackgroundJobs jobs;
    std::atomic<bool> release = false;
    std::atomic<bool> lastRan = false;
    // The outer job posts the inner one only after release. By then the owner's waitUntilDone has
    // already begun, so the count must cover jobs that other jobs start.
    jobs.post(pool, [&] {
        while (!release) std::this_thread::yield();
        jobs.post(pool, [&] {
            std::this_thread::sleep_for(10ms);  // long enough for a wait that did not cover it
            lastRan = true;
        });
    });
    std::thread releaser([&] {
        std::this_thread::sleep_for(10ms);
        release = true;
    });
    jobs.waitUntilDone();
    EXPECT_TRUE(lastRan);
    releaser.join();
}

TEST(BackgroundJobs, ALimitedWaitEndsAtItsDeadlineOnTheVirtualClock) {
    ManualMainLoop loop;
    TaskPool pool;
    BackgroundJobs jobs;
    // Held but never called, the job keeps the count at one until it is released.
    auto held = jobs.track([] {});
    const TimePoint deadline = loop.clock().now() + 5s;
    // A pool worker waiting here counts as idle, so the virtual clock can move past it.
    auto late = pool.run([&] { return jobs.waitUntilDone(loop.clock(), deadline); });
    // At 4 s the deadline lies 1 s ahead, so the wait is still open; one more second reaches it
    // and the wait returns false.
    loop.advance(4s);
    EXPECT_FALSE(late.isReady());
    loop.advance(1s);
    EXPECT_FALSE(late.get());

    // With a deadline of never, even an hour of virtual time does not end the wait; only releasing
    // held does.
    auto inTime = pool.run([&] { return jobs.waitUntilDone(loop.clock(), Clock::never()); });
    loop.advance(1h);
    EXPECT_FALSE(inTime.isReady());
    held();
    held = nullptr;
    EXPECT_TRUE(inTime.get());
}

TEST(BackgroundJobs, CancelAllStopsJobsNotYetStartedAndTellsRunningOnes) {
    TaskPool pool;
    BackgroundJobs jobs;
    std::atomic<bool> started = false, sawCancel = false, queuedRan = false, plainRan = false;
    jobs.postCancellable(pool, [&](const CancellationToken& token) {
        started = true;
        while (!token.isCancelled()) std::this_thread::yield();
        sawCancel = true;
    });
    auto queued = jobs.trackCancellable([&](const CancellationToken&) { queuedRan = true; });
    auto plain = jobs.track([&] { plainRan = true; });
    while (!started) std::this_thread::yield();
    EXPECT_EQ(jobs.cancellableCount(), 2u);

    jobs.cancelAll();
    EXPECT_EQ(jobs.cancellableCount(), 0u);
    // The cancelled queued job is called but its body is skipped, while the plain job runs as
    // usual.
    queued();
    plain();
    queued = plain = nullptr;
    jobs.waitUntilDone();
    EXPECT_TRUE(sawCancel);
    EXPECT_FALSE(queuedRan);
    EXPECT_TRUE(plainRan);

    // Jobs tracked after a cancel run as usual, and leave the count when they finish.
    auto later = jobs.trackCancellable([](const CancellationToken&) {});
    EXPECT_EQ(jobs.cancellableCount(), 1u);
    later();
    later = nullptr;
    EXPECT_EQ(jobs.cancellableCount(), 0u);
}

TEST(BackgroundJobs, ManyThreadsTrackAndFinishWhileTheOwnerWaits) {
    TaskPool pool(8);
    std::atomic<int> ran = 0;
    {
        BackgroundJobs jobs;
        std::vector<std::thread> posters;
        // Four threads each post 200 jobs, alternating plain and cancellable, and cancel
        // everything at i = 0, 50, 100 and 150. Cancelled jobs may never run, so only a positive
        // total is required, not 800.
        for (int t = 0; t < 4; ++t) {
            posters.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    if (i % 2) {
                        jobs.post(pool, [&] { ++ran; });
                    } else {
                        jobs.postCancellable(pool, [&](const CancellationToken&) { ++ran; });
                    }
                    if (i % 50 == 0) jobs.cancelAll();
                }
            });
        }
        for (auto& poster : posters) poster.join();
        jobs.waitUntilDone();
        EXPECT_EQ(jobs.cancellableCount(), 0u);
    }
    // Checked after the block, once jobs has been destroyed; the pool outlives it.
    EXPECT_GT(ran, 0);
}

}  // namespace
}  // namespace velko
