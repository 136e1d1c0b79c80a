#include "hotkeys/HotKeySuspension.h"

#include <gtest/gtest.h>

#include "platform/Future.h"
#include "platform/hotkeys/TestHotKeyDevice.h"
#include "support/TestEnvironment.h"

using namespace std::chrono_literals;

namespace velko::hotkeys {
namespace {

constexpr KeyCombination kEscape{53, 0};

struct HotKeySuspensionTest : ::testing::Test {
    HotKeySuspensionTest() { manager.registerShortcuts(); }

    // Runs `step` on a worker, as the automation run does, with the main loop turning meanwhile.
    template <class Step>
    auto onWorker(Step step) {
        auto done = env.pool.run(std::move(step));
        EXPECT_TRUE(env.loop.runUntil([&] { return done.isReady(); }, 5s));
        return done.get();
    }

    test::TestEnvironment env;
    TestHotKeyDevice device;
    ErrorManager errors{env.loop};
    KeyboardShortcutsManager manager{{env.loop, device, errors}};
    HotKeySuspension suspension{env.loop, manager};
    CancellationSource run;
    int stops = 0;
};

// While a run lasts only Escape is held, and it stops the run; the run's own Escape reaches the
// desktop with Escape let go (else it would stop the run itself); the end brings back the
// built-in hot keys and lets Escape go.
TEST_F(HotKeySuspensionTest, EscapeStopsTheRunAndTheRunsOwnEscapePassesThrough) {
    onWorker([&] { suspension.suspend(run.token(), [&] { ++stops; }); });
    EXPECT_EQ(device.grabCount(), 1u);
    EXPECT_TRUE(manager.holdsStopKey());

    std::size_t grabsDuringThePress = 99;
    EXPECT_TRUE(onWorker([&] {
        return suspension.passStopKeyThrough(run.token(), [&] {
            grabsDuringThePress = device.grabCount();
            return true;
        });
    }));
    EXPECT_EQ(grabsDuringThePress, 0u);
    EXPECT_TRUE(manager.holdsStopKey());
    EXPECT_EQ(stops, 0);

    device.press(kEscape);
    env.loop.runUntilIdle();
    EXPECT_EQ(stops, 1);

    onWorker([&] { suspension.restore(); });
    env.loop.runUntilIdle();
    EXPECT_FALSE(manager.holdsStopKey());
    EXPECT_EQ(manager.registeredHotKeys().size(), 21u);
    EXPECT_EQ(device.grabCount(), 21u);
    EXPECT_EQ(device.callsOffMainThread, 0);
}

// A run stopped before its suspension ran leaves the hot keys as they were; one that ends after
// the shut-down began gives nothing back.
TEST_F(HotKeySuspensionTest, AStoppedOrLateRunLeavesTheHotKeysAlone) {
    run.cancel();
    EXPECT_THROW(onWorker([&] { suspension.suspend(run.token(), [] {}); }), CancelledError);
    env.loop.runUntilIdle();
    EXPECT_EQ(device.grabCount(), 21u);
    EXPECT_FALSE(manager.holdsStopKey());

    CancellationSource second;
    onWorker([&] { suspension.suspend(second.token(), [] {}); });
    suspension.shutDown();
    manager.unregisterShortcuts();
    onWorker([&] { suspension.restore(); });
    env.loop.runUntilIdle();
    EXPECT_EQ(device.grabCount(), 0u);
}

}  // namespace
}  // namespace velko::hotkeys
