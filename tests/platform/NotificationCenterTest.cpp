/*
 * Tests NotificationCenter, which delivers posts on typed channels to observers: handlers given to
 * observe run when the given loop runs, those given to observeDirect run inside post on the
 * posting thread. Resetting the token an observer returns ends delivery, even of a post already
 * queued, and waits for its handler if that is running on another thread; a token may outlive its
 * center. Handlers may post, observe and end tokens during delivery, stream turns a channel into a
 * stream that takes operators such as debounce, and a post whose payload differs from that of the
 * channel observed under its name is dropped and logged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// A payload type of its own, to show a channel carrying a struct.
struct Tip {
    std::string text;
};

// Channels match by name string; tipShownAsText below reuses "TipShown" with another payload.
constexpr Channel<NoPayload> ping{"Ping"};
constexpr Channel<NoPayload> pong{"Pong"};
constexpr Channel<std::string> step{"Step"};
constexpr Channel<std::string> otherStep{"Other"};
constexpr Channel<std::string> batch{"Batch"};
constexpr Channel<Tip> tipShown{"TipShown"};
constexpr Channel<NoPayload> panelHidden{"PanelHidden"};

TEST(NotificationCenter, BlockObserversRunOnTheMainLoopAndDirectOnesOnThePostingThread) {
    ManualMainLoop loop;
    NotificationCenter center;
    TaskPool pool;
    std::thread::id blockThread, directThread, poster;
    bool directRanBeforePostReturned = false;
    auto block = center.observe(ping, loop, [&] { blockThread = std::this_thread::get_id(); });
    auto direct = center.observeDirect(ping, [&] { directThread = std::this_thread::get_id(); });

    // The post runs on a pool thread and get waits for that task, so the direct handler has run
    // inside post while the block handler still waits for the loop.
    pool.run([&] {
            poster = std::this_thread::get_id();
            center.post(ping);
            directRanBeforePostReturned = directThread == poster;
        })
        .get();
    EXPECT_TRUE(directRanBeforePostReturned);
    // Still the default id: the loop has not run, so the block handler has not either.
    EXPECT_EQ(blockThread, std::thread::id());

    loop.runUntilIdle();
    EXPECT_EQ(blockThread, std::this_thread::get_id());
    EXPECT_NE(poster, std::this_thread::get_id());
}

TEST(NotificationCenter, DeliversPostsInOrderToTheObserversOfTheirNameInOrderAdded) {
    ManualMainLoop loop;
    NotificationCenter center;
    std::vector<std::string> seen;
    auto record = [&](std::string who) {
        return [&seen, who](const std::string& text) { seen.push_back(who + ":" + text); };
    };
    auto first = center.observe(step, loop, record("a"));
    auto second = center.observe(step, loop, record("b"));
    auto other = center.observe(otherStep, loop, record("x"));

    // Each post reaches every observer of its name in the order added before the next post does,
    // and "x", on another name, sees none.
    for (const char* each : {"1", "2", "3"}) center.post(step, each);
    loop.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"a:1", "b:1", "a:2", "b:2", "a:3", "b:3"}));
}

TEST(NotificationCenter, AStreamOfAChannelTakesStreamOperators) {
    ManualMainLoop loop;
    NotificationCenter center;
    std::vector<std::string> seen;
    auto subscription = center.stream(batch, loop)
                            .debounce(std::chrono::seconds(3), loop)
                            .subscribe([&](const std::string& text) { seen.push_back(text); });
    // With a 3s debounce, "one" at 0s gives way to "two" at 1s, which alone comes 3s later, at 4s:
    // nothing yet at 3.999s.
    center.post(batch, "one");
    loop.advance(std::chrono::seconds(1));
    center.post(batch, "two");
    loop.advance(std::chrono::milliseconds(2999));
    EXPECT_TRUE(seen.empty());
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(seen, std::vector<std::string>{"two"});
}

TEST(NotificationCenter, AnEndedTokenStopsDeliveryEvenOfAPostAlreadyQueued) {
    ManualMainLoop loop;
    int calls = 0;
    ObserverToken outlivesCenter;
    {
        NotificationCenter center;
        auto token = center.observe(ping, loop, [&] { ++calls; });
        outlivesCenter = center.observe(ping, loop, [&] { ++calls; });
        center.post(ping);
        // Reset after the post queued its delivery but before the loop ran it: the queued call is
        // skipped, and only the other observer counts.
        token.reset();
        loop.runUntilIdle();
        EXPECT_EQ(calls, 1);
    }
    // The token outlives its center; resetting it after the center is gone delivers nothing more.
    outlivesCenter.reset();
    loop.runUntilIdle();
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, ObserversEndedDuringAPostAreNotCalledAfterwards) {
    ManualMainLoop loop;
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "block");
        NotificationCenter center;
        auto observe = [&](std::function<void()> handler) {
            return direct ? center.observeDirect(ping, std::move(handler))
                          : center.observe(ping, loop, std::move(handler));
        };
        std::vector<std::string> calls;
        ObserverToken second, third;
        auto first = observe([&] {
            calls.push_back("first");
            // An observer ended by an earlier one during a post is skipped for that post and every
            // later one, and third ends itself after its first call, so the second post reaches
            // only first; for block observers both posts are queued before the loop runs, so this
            // holds for queued deliveries too.
            second.reset();
        });
        second = observe([&] { calls.push_back("second"); });
        third = observe([&] {
            calls.push_back("third");
            third.reset();
        });

        center.post(ping);
        center.post(ping);
        loop.runUntilIdle();
        EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "first"}));
    }
}

TEST(NotificationCenter, HandlersMayPostAndObserveAndNewObserversSeeTheNextPost) {
    ManualMainLoop loop;
    NotificationCenter center;
    std::vector<std::string> calls;
    std::vector<ObserverToken> added;
    auto token = center.observeDirect(ping, [&] {
        calls.push_back("ping");
        // An observer added while a ping is delivered does not hear that ping, and the pong posted
        // from here reaches its block observer when the loop runs.
        added.push_back(center.observeDirect(ping, [&] { calls.push_back("late"); }));
        center.post(pong);
    });
    auto pongs = center.observe(pong, loop, [&] { calls.push_back("pong"); });

    center.post(ping);
    loop.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"ping", "pong"}));
    token.reset();
    center.post(ping);
    // With the first token reset, the second ping reaches only the observer added during the
    // first, inside post.
    EXPECT_EQ(calls, (std::vector<std::string>{"ping", "pong", "late"}));
}

TEST(NotificationCenter, EndingATokenWaitsForItsHandlerRunningOnAnotherThread) {
    NotificationCenter center;
    std::atomic<bool> entered{false}, release{false}, resetReturned{false};
    std::atomic<bool> sawResetReturned{false};
    auto token = center.observeDirect(ping, [&] {
        entered = true;
        while (!release) std::this_thread::yield();
        // Long enough for a reset that did not wait to have returned.
        std::this_thread::sleep_for(20ms);
        sawResetReturned = resetReturned.load();
    });
    std::thread poster([&] { center.post(ping); });
    while (!entered) std::this_thread::yield();
    release = true;
    // Must block until the handler returns; the handler's 20ms sleep gives a reset that did not
    // wait time to set resetReturned before the handler reads it.
    token.reset();
    resetReturned = true;
    poster.join();
    EXPECT_FALSE(sawResetReturned);
}

// A name given two payloads, which the scan of the sources forbids: the bus still delivers no
// foreign payload to a handler.
constexpr Channel<std::string> tipShownAsText{"TipShown"};

TEST(NotificationCenter, ChannelsCarryTheirPayloadAndReportAPostOfAnotherTypeUnderTheirName) {
    ManualMainLoop loop;
    NotificationCenter center;
    std::vector<std::string> seen;
    std::vector<std::string> lines;
    // setSink returns the sink it replaces, put back after the loop runs so later tests log as
    // before.
    const auto previous = Log::setSink([&](std::string_view line) { lines.emplace_back(line); });
    auto tips = center.observe(tipShown, loop, [&](const Tip& tip) { seen.push_back(tip.text); });
    auto hides = center.observe(panelHidden, loop, [&] { seen.emplace_back("hidden"); });

    center.post(tipShown, Tip{"Ask about budget"});
    center.post(panelHidden);
    // Same name as tipShown but a string payload: the Tip handler must not receive it, and the one
    // log line names the channel.
    center.post(tipShownAsText, "not a tip");
    loop.runUntilIdle();
    Log::setSink(previous);

    EXPECT_EQ(seen, (std::vector<std::string>{"Ask about budget", "hidden"}));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "NotificationCenter: dropped a \"TipShown\" post whose payload is not "
                         "its channel's"}));
}

}  // namespace
}  // namespace velko
