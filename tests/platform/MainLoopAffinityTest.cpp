/*
 * Death tests for main-loop affinity: checkOnMainLoop passes on the thread of a ManualMainLoop and
 * aborts from another thread with a message naming the caller and its source file. Published,
 * Subject and DelayedCalls run that check when subscribing, unsubscribing or scheduling, while
 * OffMainLoopKeychain aborts the other way, when called on the loop. Each EXPECT_DEATH runs its
 * statement in a forked child under the threadsafe style, and onAnotherThread joins at once, so
 * the offending call runs on a second thread while the test waits. The tests that depend on
 * VELKO_MAIN_LOOP_CHECKS skip when it is not defined.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/DelayedCalls.h"
#include "platform/MainLoopAffinity.h"
#include "platform/ManualMainLoop.h"
#include "platform/MemoryKeychain.h"
#include "platform/OffMainLoopKeychain.h"
#include "platform/Published.h"
#include "platform/Subject.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

class MainLoopAffinityDeathTest : public ::testing::Test {
protected:
    // The loop and the other thread exist only inside the forked child.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Runs the work on a fresh thread and joins it, so the code under test runs off the loop's
    // thread but is finished before the next step.
    template <class Work>
    static void onAnotherThread(Work work) {
        std::thread(work).join();
    }
};

TEST_F(MainLoopAffinityDeathTest, TheCheckPassesOnTheLoopAndAbortsNamingTheCallerOffIt) {
    ManualMainLoop loop;
    checkOnMainLoop(loop);
    checkOnMainLoop(nullptr);  // the installed loop
    // Matched as a regular expression: the message must name the enclosing TestBody and this file
    // with a line number.
    EXPECT_DEATH(onAnotherThread([&] { checkOnMainLoop(loop); }),
                 "velko: .*TestBody.* belongs to the main loop but ran on another thread "
                 "\\(.*MainLoopAffinityTest.cpp:[0-9]+\\)");
    EXPECT_DEATH(onAnotherThread([] { checkOnMainLoop(nullptr); }), "belongs to the main loop");
}

TEST_F(MainLoopAffinityDeathTest, WithoutAnInstalledLoopThereIsNothingToCheck) {
    // No ManualMainLoop lives in this test, so nothing is installed, and the call from another
    // thread must return rather than abort.
    ASSERT_EQ(MainLoop::installed(), nullptr);
    onAnotherThread([] { checkOnMainLoop(nullptr); });
}

TEST_F(MainLoopAffinityDeathTest, PublishedSubscriptionsBelongToTheMainLoopBelowRelease) {
#ifndef VELKO_MAIN_LOOP_CHECKS
    GTEST_SKIP() << "a Release build compiles the check to nothing";
#endif
    ManualMainLoop loop;
    Published<int> value(1, loop);
    auto onLoop = value.subscribe([](int) {});
    EXPECT_DEATH(onAnotherThread([&] { auto sub = value.subscribe([](int) {}); }),
                 "belongs to the main loop");
    // Ending a subscription off the loop aborts too, as starting one does.
    EXPECT_DEATH(onAnotherThread([&] { onLoop.reset(); }), "belongs to the main loop");
    // Setting from another thread is allowed: it hops to the loop.
    onAnotherThread([&] { value.set(2); });
    // The set made on the other thread lands only once the loop runs what it left there, so get
    // reads 2 after this.
    loop.runUntilIdle();
    EXPECT_EQ(value.get(), 2);
}

TEST_F(MainLoopAffinityDeathTest, StreamsAndOwnedTimersBelongToTheMainLoopBelowRelease) {
#ifndef VELKO_MAIN_LOOP_CHECKS
    GTEST_SKIP() << "a Release build compiles the check to nothing";
#endif
    ManualMainLoop loop;
    Subject<int> events(loop);
    DelayedCalls calls(loop);
    EXPECT_DEATH(onAnotherThread([&] { auto sub = events.subscribe([](int) {}); }),
                 "belongs to the main loop");
    EXPECT_DEATH(onAnotherThread([&] { calls.after(1s, [] {}); }), "belongs to the main loop");
}

// A key store may take seconds to answer: every call of the application's one runs off the loop,
// and one on it aborts, naming the call.
TEST_F(MainLoopAffinityDeathTest, KeyStoreCallsBelongOffTheMainLoopBelowRelease) {
#ifndef VELKO_MAIN_LOOP_CHECKS
    GTEST_SKIP() << "a Release build compiles the check to nothing";
#endif
    ManualMainLoop loop;
    MemoryKeychain memory;
    OffMainLoopKeychain keychain(memory, loop);
    // From a thread off the loop, every call passes through to the memory store.
    onAnotherThread([&] {
        keychain.setPassword("service", "account", "secret");
        EXPECT_EQ(keychain.password("service", "account"), "secret");
        EXPECT_TRUE(keychain.isAvailable());
        keychain.remove("service", "account");
    });
    // The remove made on the other thread reached the store underneath.
    EXPECT_EQ(memory.password("service", "account"), std::nullopt);
    // On the test's own thread, which is the loop's, each call aborts; the message names
    // OffMainLoopKeychain::password.
    EXPECT_DEATH(keychain.password("service", "account"),
                 "velko: .*OffMainLoopKeychain::password.* blocks and must not run on the main "
                 "loop");
    EXPECT_DEATH(keychain.setPassword("service", "account", "secret"), "must not run on the main");
    EXPECT_DEATH(keychain.remove("service", "account"), "must not run on the main");
    EXPECT_DEATH(keychain.isAvailable(), "must not run on the main");
}

}  // namespace
}  // namespace velko
