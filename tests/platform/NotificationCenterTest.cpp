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

struct Tip {
    std::string text;
};

TEST(NotificationCenter, BlockObserversRunOnTheMainLoopAndDirectOnesOnThePostingThread) {
    ManualMainLoop loop;
    NotificationCenter center;
    TaskPool pool;
    std::thread::id blockThread, directThread, poster;
    bool directRanBeforePostReturned = false;
    auto block = center.observe(
        "Ping", loop, [&](const Notification&) { blockThread = std::this_thread::get_id(); });
    auto direct = center.observeDirect(
        "Ping", [&](const Notification&) { directThread = std::this_thread::get_id(); });

    pool.run([&] {
            poster = std::this_thread::get_id();
            center.post("Ping");
            directRanBeforePostReturned = directThread == poster;
        })
        .get();
    EXPECT_TRUE(directRanBeforePostReturned);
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
        return [&seen, who](const Notification& note) {
            seen.push_back(who + ":" + *note.objectAs<std::string>());
        };
    };
    auto first = center.observe("Step", loop, record("a"));
    auto second = center.observe("Step", loop, record("b"));
    auto other = center.observe("Other", loop, record("x"));

    for (const char* step : {"1", "2", "3"}) center.post("Step", step);
    loop.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"a:1", "b:1", "a:2", "b:2", "a:3", "b:3"}));
}

TEST(NotificationCenter, TypedObserverIgnoresPayloadsOfAnotherType) {
    ManualMainLoop loop;
    NotificationCenter center;
    std::vector<std::string> tips;
    std::vector<std::string> directTips;
    auto block =
        center.observe<Tip>("DisplayTip", loop, [&](const Tip& tip) { tips.push_back(tip.text); });
    auto direct = center.observeDirect<Tip>(
        "DisplayTip", [&](const Tip& tip) { directTips.push_back(tip.text); });

    center.post("DisplayTip", Tip{"first"});
    center.post("DisplayTip", std::string("not a tip"));
    center.post("DisplayTip");
    center.post("DisplayTip", std::make_shared<Tip>(Tip{"behind a pointer"}));
    center.post("DisplayTip", Tip{"second"});
    loop.runUntilIdle();
    EXPECT_EQ(tips, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(directTips, tips);
}

TEST(NotificationCenter, AStreamOfANameTakesStreamOperators) {
    ManualMainLoop loop;
    NotificationCenter center;
    std::vector<std::string> seen;
    auto subscription = center.stream<std::string>("Batch", loop)
                            .debounce(std::chrono::seconds(3), loop)
                            .subscribe([&](const std::string& text) { seen.push_back(text); });
    center.post("Batch", std::string("one"));
    loop.advance(std::chrono::seconds(1));
    center.post("Batch", 2);  // another type: ignored, and the wait goes on
    center.post("Batch", std::string("two"));
    loop.advance(std::chrono::milliseconds(2999));
    EXPECT_TRUE(seen.empty());
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(seen, std::vector<std::string>{"two"});
}

TEST(NotificationCenter, UserInfoReadsAnswerNothingForAMissingKeyOrAnotherType) {
    NotificationCenter center;
    Notification received;
    auto token = center.observeDirect("Stage", [&](const Notification& note) { received = note; });
    center.post("Stage", "closing", {{"confidence", 0.8}, {"reason", "keyword"}, {"count", 3}});

    EXPECT_EQ(received.name, "Stage");
    ASSERT_NE(received.objectAs<std::string>(), nullptr);
    EXPECT_EQ(*received.objectAs<std::string>(), "closing");
    EXPECT_EQ(received.objectAs<int>(), nullptr);
    EXPECT_EQ(received.userInfoAs<double>("confidence"), 0.8);
    EXPECT_EQ(received.userInfoAs<std::string>("reason"), "keyword");
    EXPECT_EQ(received.userInfoAs<int>("count"), 3);
    EXPECT_EQ(received.userInfoAs<double>("count"), std::nullopt);
    EXPECT_EQ(received.userInfoAs<int>("confidence"), std::nullopt);
    EXPECT_EQ(received.userInfoAs<double>("missing"), std::nullopt);
}

TEST(NotificationCenter, AnEndedTokenStopsDeliveryEvenOfAPostAlreadyQueued) {
    ManualMainLoop loop;
    int calls = 0;
    ObserverToken outlivesCenter;
    {
        NotificationCenter center;
        auto token = center.observe("Ping", loop, [&](const Notification&) { ++calls; });
        outlivesCenter = center.observe("Ping", loop, [&](const Notification&) { ++calls; });
        center.post("Ping");
        token.reset();
        loop.runUntilIdle();
        EXPECT_EQ(calls, 1);
    }
    outlivesCenter.reset();
    loop.runUntilIdle();
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, ObserversEndedDuringAPostAreNotCalledAfterwards) {
    ManualMainLoop loop;
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "block");
        NotificationCenter center;
        auto observe = [&](NotificationCenter::Handler handler) {
            return direct ? center.observeDirect("Ping", std::move(handler))
                          : center.observe("Ping", loop, std::move(handler));
        };
        std::vector<std::string> calls;
        ObserverToken second, third;
        auto first = observe([&](const Notification&) {
            calls.push_back("first");
            second.reset();
        });
        second = observe([&](const Notification&) { calls.push_back("second"); });
        third = observe([&](const Notification&) {
            calls.push_back("third");
            third.reset();
        });

        center.post("Ping");
        center.post("Ping");
        loop.runUntilIdle();
        EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "first"}));
    }
}

TEST(NotificationCenter, HandlersMayPostAndObserveAndNewObserversSeeTheNextPost) {
    ManualMainLoop loop;
    NotificationCenter center;
    std::vector<std::string> calls;
    std::vector<ObserverToken> added;
    auto token = center.observeDirect("Ping", [&](const Notification&) {
        calls.push_back("ping");
        added.push_back(
            center.observeDirect("Ping", [&](const Notification&) { calls.push_back("late"); }));
        center.post("Pong");
    });
    auto pong = center.observe("Pong", loop, [&](const Notification&) { calls.push_back("pong"); });

    center.post("Ping");
    loop.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"ping", "pong"}));
    token.reset();
    center.post("Ping");
    EXPECT_EQ(calls, (std::vector<std::string>{"ping", "pong", "late"}));
}

TEST(NotificationCenter, EndingATokenWaitsForItsHandlerRunningOnAnotherThread) {
    NotificationCenter center;
    std::atomic<bool> entered{false}, release{false}, resetReturned{false};
    std::atomic<bool> sawResetReturned{false};
    auto token = center.observeDirect("Ping", [&](const Notification&) {
        entered = true;
        while (!release) std::this_thread::yield();
        // Long enough for a reset that did not wait to have returned.
        std::this_thread::sleep_for(20ms);
        sawResetReturned = resetReturned.load();
    });
    std::thread poster([&] { center.post("Ping"); });
    while (!entered) std::this_thread::yield();
    release = true;
    token.reset();
    resetReturned = true;
    poster.join();
    EXPECT_FALSE(sawResetReturned);
}

constexpr Channel<Tip> tipShown{"TipShown"};
constexpr Channel<NoPayload> panelHidden{"PanelHidden"};

TEST(NotificationCenter, ChannelsCarryTheirPayloadAndReportAPostOfAnotherTypeUnderTheirName) {
    ManualMainLoop loop;
    NotificationCenter center;
    std::vector<std::string> seen;
    std::vector<std::string> lines;
    const auto previous = Log::setSink([&](std::string_view line) { lines.emplace_back(line); });
    auto tips = center.observe(tipShown, loop, [&](const Tip& tip) { seen.push_back(tip.text); });
    auto hides = center.observe(panelHidden, loop, [&] { seen.emplace_back("hidden"); });

    center.post(tipShown, Tip{"Ask about budget"});
    center.post(panelHidden);
    center.post("TipShown", std::string("not a tip"));
    loop.runUntilIdle();
    Log::setSink(previous);

    EXPECT_EQ(seen, (std::vector<std::string>{"Ask about budget", "hidden"}));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "NotificationCenter: dropped a \"TipShown\" post whose payload is not "
                         "its channel's"}));
}

}  // namespace
}  // namespace velko
