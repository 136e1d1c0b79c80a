/*
 * Tests the worker pool and what comes with it: futures carrying a value or an exception,
 * continuations run on the main loop, waiting with a deadline on a virtual clock, priority order,
 * cancellation tokens joined from two sources, a serial queue, a lock-guarded value and callbacks
 * guarded by a Lifetime. Tasks that must block sleep on Clock::system() until Clock::never() with
 * a cancellation token, so only cancelling their source wakes them and lets the test collect them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/Cancellation.h"
#include "platform/Future.h"
#include "platform/Guarded.h"
#include "platform/Lifetime.h"
#include "platform/ManualMainLoop.h"
#include "platform/SerialQueue.h"
#include "platform/TaskPool.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// An exception thrown by the task is rethrown by get(); a task returning nothing yields a future
// whose get() simply returns.
TEST(TaskPool, ResultsAndErrorsArriveThroughTheFuture) {
    TaskPool pool;
    auto value = pool.run([] { return std::string("done"); });
    auto failure = pool.run([]() -> int { throw std::runtime_error("boom"); });
    auto nothing = pool.run([] {});
    EXPECT_EQ(value.get(), "done");
    EXPECT_THROW(failure.get(), std::runtime_error);
    EXPECT_NO_THROW(nothing.get());
}

// Four tasks sleep until `release` is cancelled; the pool must still run a fifth task to its end
// while they block.
TEST(TaskPool, BlockingWorkDoesNotStarveLaterWork) {
    TaskPool pool(8);
    CancellationSource release;
    std::vector<Future<void>> blocked;
    for (int i = 0; i < 4; ++i) {
        blocked.push_back(pool.run([&] {
            Clock::system().sleepFor(Clock::never() - Clock::system().now(), release.token());
        }));
    }
    EXPECT_EQ(pool.run([] { return 7; }).get(), 7);
    release.cancel();
    // Cancelling `release` wakes the four sleepers, so each future completes.
    for (auto& future : blocked) future.get();
}

// The end of the process waits for the work in flight and the work it posts, up to a deadline.
TEST(TaskPool, WaitUntilIdleWaitsForWorkAndTheWorkItPosts) {
    TaskPool pool;
    // An empty pool is idle at once, even when the deadline has already passed.
    EXPECT_TRUE(pool.waitUntilIdle(std::chrono::steady_clock::now()));
    CancellationSource release;
    std::atomic<bool> followedUp = false;
    pool.post([&] {
        Clock::system().sleepFor(Clock::never() - Clock::system().now(), release.token());
        // Posted from inside running work: waitUntilIdle must count it as well.
        pool.post([&] { followedUp = true; });
    });
    // The first task still sleeps, so a 50 ms deadline passes without the pool becoming idle.
    EXPECT_FALSE(pool.waitUntilIdle(std::chrono::steady_clock::now() + 50ms));
    release.cancel();
    EXPECT_TRUE(pool.waitUntilIdle(std::chrono::steady_clock::now() + 10s));
    // True only if the wait included the task posted by the task.
    EXPECT_TRUE(followedUp);
}

// On the virtual clock `slow` sleeps 45 s and `fast` 5 s, and each race waits at most 30 s for one
// of them.
TEST(TaskPool, TimeoutRaceAnswersTheFirstOfWorkOrDeadline) {
    ManualMainLoop loop;
    TaskPool pool;
    Clock& clock = loop.clock();
    auto slow = pool.run([&] {
        clock.sleepFor(45s);
        return 1;
    });
    auto fast = pool.run([&] {
        clock.sleepFor(5s);
        return 2;
    });
    auto raceSlow = pool.run([&] { return slow.getWithin(clock, 30s); });
    auto raceFast = pool.run([&] { return fast.getWithin(clock, 30s); });
    // Advancing 31 s passes 5 s, so the fast race gets 2, and 30 s, so the slow race times out.
    loop.advance(31s);
    EXPECT_EQ(raceFast.get(), 2);
    EXPECT_THROW(raceSlow.get(), TimeoutError);
    // 31 + 20 = 51 s exceeds 45 s: the timed-out wait did not cancel the work, which still ends
    // with 1.
    loop.advance(20s);
    EXPECT_EQ(slow.get(), 1);
}

TEST(TaskPool, ThenReturnsToTheMainLoop) {
    ManualMainLoop loop;
    TaskPool pool;
    std::thread::id continuationThread;
    int seen = 0;
    // The continuation gets the settled future and runs on the loop's thread; runUntil turns the
    // loop until it has set `seen`.
    pool.run([] { return 5; }).then(loop, [&](const Future<int>& result) {
        continuationThread = std::this_thread::get_id();
        seen = result.get();
    });
    loop.runUntil([&] { return seen != 0; });
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(continuationThread, std::this_thread::get_id());
}

// A continuation waits for whoever settles its future, and for nobody else: with the promise
// still held it runs though every copy of the future is gone; with the promise dropped unsettled
// it goes, and what it holds with it.
TEST(Future, AContinuationLivesAsLongAsSomethingCanStillSettleIt) {
    ManualMainLoop loop;
    for (const bool settled : {true, false}) {
        SCOPED_TRACE(settled ? "settled" : "dropped unsettled");
        auto held = std::make_shared<int>(0);
        const std::weak_ptr<int> watch = held;
        int ran = 0;
        {
            Promise<int> promise;
            // The continuation captures `held` by value, so its own lifetime can be watched
            // through `watch`.
            promise.future().then(
                loop, [held, &ran](const Future<int>& done) { ran = done.result() + *held; });
            // From here the continuation holds the only reference to the int.
            held.reset();
            // In the unsettled case the promise is destroyed at the closing brace with no value,
            // which must drop the continuation without running it.
            if (settled) promise.setValue(7);
        }
        loop.runUntilIdle();
        // When settled, ran = 7 + *held = 7 + 0.
        EXPECT_EQ(ran, settled ? 7 : 0);
        // In both cases the continuation and what it captured are gone after the loop ran.
        EXPECT_TRUE(watch.expired()) << "the continuation is still held";
    }
}

TEST(TaskPool, HigherPriorityWorkRunsFirstWhenQueued) {
    // One worker: `blocker` occupies it until `gate` is cancelled, so the next three tasks wait in
    // the queue together.
    TaskPool pool(1);
    CancellationSource gate;
    std::vector<int> order;
    std::mutex mutex;
    auto blocker = pool.run([&] { Clock::system().sleepFor(10s, gate.token()); });
    auto push = [&](int v) {
        std::lock_guard lock(mutex);
        order.push_back(v);
    };
    auto low = pool.run([&] { push(0); }, TaskPriority::background);
    auto high = pool.run([&] { push(3); }, TaskPriority::userInitiated);
    // Submitted as low, high, normal, yet expected to run as 3, 2, 0, highest priority first.
    auto mid = pool.run([&] { push(2); }, TaskPriority::normal);
    gate.cancel();
    low.get();
    high.get();
    mid.get();
    EXPECT_EQ(order, (std::vector<int>{3, 2, 0}));
}

// A token that follows two sources is cancelled by either, and its callback runs once.
TEST(CancellationToken, AJoinedTokenIsCancelledByEitherSourceAndCallsBackOnce) {
    // Runs twice, cancelling either source first, to show both sides of the join count.
    for (const int first : {0, 1}) {
        CancellationSource sources[2];
        const auto joined = sources[0].token().orWhen(sources[1].token());
        int calls = 0;
        joined.onCancel([&calls] { ++calls; });
        EXPECT_FALSE(joined.isCancelled());
        sources[first].cancel();
        EXPECT_TRUE(joined.isCancelled());
        // Cancelling the other source afterwards must not call the callback again.
        sources[1 - first].cancel();
        EXPECT_EQ(calls, 1);
    }
    CancellationSource alone;
    // Default tokens are never cancelled, and joining two of them gives one that is never
    // cancelled.
    EXPECT_FALSE(CancellationToken().orWhen(CancellationToken()).isCancelled());
    // Joining a token with itself still follows its source.
    const auto same = alone.token().orWhen(alone.token());
    alone.cancel();
    EXPECT_TRUE(same.isCancelled());
}

TEST(SerialQueue, JobsRunOneAtATimeInOrder) {
    TaskPool pool;
    SerialQueue queue("com.velko.test", pool);
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 100; ++i) {
        // `running` would exceed zero on entry if two jobs overlapped; `order` has no lock of its
        // own, so only the queue's one-at-a-time running keeps it consistent.
        queue.async([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    // sync runs after every job queued before it, so the size is already 100 without any other
    // wait.
    EXPECT_EQ(queue.sync([&] { return order.size(); }), 100u);
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

// write gives exclusive access to the map: 8 threads times 1000 increments must total 8000, with
// reads interleaved.
TEST(Guarded, ConcurrentWritersLoseNoUpdate) {
    Guarded<std::map<std::string, int>> counts;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                counts.write([](auto& map) { ++map["hits"]; });
                counts.read([](const auto& map) { return map.size(); });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counts.read([](const auto& map) { return map.at("hits"); }), 8000);
}

// The guarded callback runs normally while `owner` lives, adding 2.
TEST(Lifetime, GuardedCallbacksDoNothingOnceTheOwnerIsGone) {
    ManualMainLoop loop;
    int calls = 0;
    auto owner = std::make_unique<Lifetime>();
    auto callback = owner->guard([&](int by) { calls += by; });
    callback(2);
    // This copy runs only when the loop turns, after `owner` is gone, so its 3 is never added.
    loop.post([callback]() mutable { callback(3); });
    owner.reset();
    loop.runUntilIdle();
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace velko
