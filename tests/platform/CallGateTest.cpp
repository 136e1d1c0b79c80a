/*
 * Tests CallGate. run executes a callable only while the gate is open, and close blocks until
 * calls already running on other threads have finished. A call may also close its own gate without
 * waiting on itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/CallGate.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

TEST(CallGate, CloseWaitsForEveryCallUnderWayElsewhereAndNoneStartsAfterIt) {
    CallGate gate;
    constexpr int callers = 3;
    std::atomic<int> inside = 0, finished = 0, afterClose = 0;
    std::atomic<bool> release = false, closed = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&] {
            gate.run([&] {
                ++inside;
                while (!release) std::this_thread::yield();
                std::this_thread::sleep_for(5ms);
                if (closed) ++afterClose;  // close() returned while this call still ran
                ++finished;
            });
        });
    }
    while (inside < callers) std::this_thread::yield();
    // All three calls are inside the gate and held before close begins, so 10 ms later close must
    // still be blocked.
    std::thread closer([&] {
        gate.close();
        closed = true;
    });
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(closed);
    release = true;
    closer.join();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(finished, callers);
    EXPECT_EQ(afterClose, 0);

    // Once closed, run refuses the callable and does not call it.
    bool ranLate = false;
    gate.run([&] { ranLate = true; });
    EXPECT_FALSE(ranLate);
}

TEST(CallGate, ACallMayCloseItsOwnGateWithoutWaitingForItself) {
    CallGate gate;
    int calls = 0;
    // If close waited for this call to finish, it would deadlock on itself.
    gate.run([&] {
        ++calls;
        gate.close();
        gate.run([&] { ++calls; });  // a re-entrant call after the close is refused
    });
    gate.run([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velko
