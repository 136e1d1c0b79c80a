/*
 * Tests the tip queue in ServerResponseHandler and the timers in AIFeedbackViewModel. The handler
 * turns feedback payloads into tips and drops repeated ids. It keeps the newest five waiting and
 * shows them on the overlay spaced apart, publishing each on its tip stream. forgetFeedback clears
 * the queue, the ids and the timers for the next user. The view model follows a tip stream and a
 * connection-state stream, and its timers clear the shown tip and the status flag. All times are
 * virtual, moved only by advance.
 */
#include <gtest/gtest.h>

#include <functional>

#include "link/AIFeedbackViewModel.h"
#include "link/LinkDoubles.h"
#include "link/ServerResponseHandler.h"
#include "support/TestEnvironment.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

// The message is "Tip " plus the id, so tips can be told apart by text.
FeedbackPayload feedback(std::string id, std::optional<std::string> type = std::nullopt) {
    FeedbackPayload payload;
    payload.id = std::move(id);
    payload.message = "Tip " + payload.id;
    payload.tipType = std::move(type);
    return payload;
}

class TipQueueTest : public ::testing::Test {
protected:
    double secondsFromStart(const TipModel& tip) const {
        return std::chrono::duration<double>(tip.timestamp - start).count();
    }

    test::TestEnvironment env;
    test::TipRecorder overlay;
    ServerResponseHandler handler{env.loop, &overlay};
    // Read when the fixture is built, before any advance, so tip times are seconds of virtual time
    // since then.
    WallTime start = env.loop.clock().wallNow();
};

TEST_F(TipQueueTest, SevenPayloadsGiveTheNewestFiveOldestFirstThreeSecondsApart) {
    std::vector<TipModel> published;
    auto subscription =
        handler.tipSubject().subscribe([&](const TipModel& tip) { published.push_back(tip); });
    // Seven payloads arrive at once, but only the newest five are kept, so tips 3 to 7 are shown.
    // The first shows 0.5 s in and each next one 3 s later: 0.5, 3.5, 6.5, 9.5 and 12.5.
    for (int i = 1; i <= 7; ++i) handler.handleServerResponse(feedback(std::to_string(i)));
    env.loop.advance(20s);

    ASSERT_EQ(overlay.shown.size(), 5U);
    std::vector<std::string> texts;
    std::vector<double> times;
    for (const auto& tip : overlay.shown) {
        texts.push_back(tip.text);
        times.push_back(secondsFromStart(tip));
        EXPECT_EQ(tip.source, "AI");
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Tip 3", "Tip 4", "Tip 5", "Tip 6", "Tip 7"}));
    EXPECT_EQ(times, (std::vector<double>{0.5, 3.5, 6.5, 9.5, 12.5}));
    EXPECT_EQ(published.size(), 5U);
}

TEST_F(TipQueueTest, ARepeatedIdIsDroppedAndTheIdSetStaysAtTen) {
    handler.handleServerResponse(feedback("same"));
    handler.handleServerResponse(feedback("same"));
    env.loop.advance(10s);
    EXPECT_EQ(overlay.shown.size(), 1U);
    EXPECT_TRUE(
        env.log.contains("ServerResponseHandler: Ignored duplicate feedback with ID: same"));

    // Twelve new ids: the id set keeps only the ten newest and the queue only five, and no time
    // passes for any of them to be shown.
    for (int i = 0; i < 12; ++i) handler.handleServerResponse(feedback("id-" + std::to_string(i)));
    env.loop.runUntilIdle();
    EXPECT_EQ(handler.recentFeedback().size(), 10U);
    EXPECT_EQ(handler.pendingResponses().size(), 5U);
}

TEST_F(TipQueueTest, TipTypesMapExactly) {
    // Matching is case-sensitive, so "Warning" falls to suggestion, as does a missing type.
    const std::vector<std::pair<std::optional<std::string>, TipModel::TipType>> cases{
        {"warning", TipModel::TipType::warning},
        {"insight", TipModel::TipType::insight},
        {"Warning", TipModel::TipType::suggestion},
        {"suggestion", TipModel::TipType::suggestion},
        {std::nullopt, TipModel::TipType::suggestion},
    };
    for (const auto& [raw, type] : cases) {
        EXPECT_EQ(handler.makeTip(feedback("x", raw)).type, type) << raw.value_or("(none)");
    }
    // A payload with no message gets placeholder text, no confidence and a width of 480.
    FeedbackPayload bare;
    bare.id = "bare";
    const TipModel tip = handler.makeTip(bare);
    EXPECT_EQ(tip.text, "No message provided");
    EXPECT_FALSE(tip.confidence);
    EXPECT_EQ(tip.maxWidth, 480);
}

// A system tip is shown at once, never published, and holds queued feedback back 3 s.
TEST_F(TipQueueTest, ASystemTipResetsTheSpacing) {
    std::vector<TipModel> published;
    auto subscription =
        handler.tipSubject().subscribe([&](const TipModel& tip) { published.push_back(tip); });
    // The system tip shows at 1 s. The feedback, which would otherwise show 0.5 s after arriving,
    // waits until 3 s after the system tip, 4 s from start, and only the feedback is published.
    env.loop.advance(1s);
    handler.showSystemTip("Server stage exceeds performance budget: 150ms",
                          TipModel::TipType::warning);
    handler.handleServerResponse(feedback("after"));
    env.loop.advance(2500ms);
    ASSERT_EQ(overlay.shown.size(), 1U);
    EXPECT_EQ(overlay.shown[0].source, "System");
    env.loop.advance(1s);
    ASSERT_EQ(overlay.shown.size(), 2U);
    EXPECT_DOUBLE_EQ(secondsFromStart(overlay.shown[1]), 4.0);
    ASSERT_EQ(published.size(), 1U);
    EXPECT_EQ(published[0].text, "Tip after");
}

// The feedback of a user who left is never shown: neither what waits in the queue nor what the
// link handed in before they left and reaches the main loop after. The queue then takes the
// next user's feedback as a new handler does, the ids seen before included.
TEST_F(TipQueueTest, TheFeedbackOfAUserWhoLeftIsNeverShown) {
    struct Case {
        const char* what;
        std::function<void()> leftWaiting;
    };
    // In the second case the response is handed in from a pool thread and has not reached the main
    // loop when forgetFeedback runs.
    const std::vector<Case> cases{
        {"waiting in the queue",
         [&] {
             for (int i = 1; i <= 7; ++i) handler.handleServerResponse(feedback(std::to_string(i)));
             env.loop.advance(1s);  // one shown; the display timer runs on
         }},
        {"still on its way from the link",
         [&] { env.pool.run([&] { handler.handleServerResponse(feedback("11")); }).get(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.leftWaiting();
        const size_t shownBefore = overlay.shown.size();
        handler.forgetFeedback();
        env.loop.advance(30s);
        EXPECT_EQ(overlay.shown.size(), shownBefore);
        // No timer left means nothing queued earlier can still surface later.
        EXPECT_EQ(env.loop.pendingTimerCount(), 0U) << "no timer left to show anything";
        EXPECT_TRUE(handler.pendingResponses().empty());
        EXPECT_TRUE(handler.recentFeedback().empty());

        // The next user's feedback, some of it with ids the last one's had.
        test::TipRecorder freshOverlay;
        ServerResponseHandler fresh{env.loop, &freshOverlay};
        overlay.shown.clear();
        // Both handlers get ids 1, 9 and 10, which the old handler saw in the first case; the
        // cleared handler must show the same three tips as a fresh one.
        for (auto* next : {&handler, &fresh}) {
            for (const char* id : {"1", "9", "10"}) next->handleServerResponse(feedback(id));
        }
        env.loop.advance(30s);
        std::vector<std::string> shown, shownByFresh;
        for (const auto& tip : overlay.shown) shown.push_back(tip.text);
        for (const auto& tip : freshOverlay.shown) shownByFresh.push_back(tip.text);
        EXPECT_EQ(shown, shownByFresh);
        EXPECT_EQ(shown.size(), 3U);
        // Clears again so the next case starts empty.
        handler.forgetFeedback();
        overlay.shown.clear();
    }
}

// The link's side of the view model: a state stream with a current value.
class StateSource final : public ConnectionStateSource {
public:
    // Published holds a current value, so a new subscriber gets the present state at once.
    explicit StateSource(MainLoop& loop) : state(ConnectionState{}, loop) {}
    Stream<ConnectionState> connectionStateSubject() const override { return state.stream(); }
    Published<ConnectionState> state;
};

class FeedbackViewModelTest : public ::testing::Test {
protected:
    test::TestEnvironment env;
    Subject<TipModel> tips{env.loop};
    StateSource link{env.loop};
    // The model is declared last so that tips and link exist when it binds to their streams.
    AIFeedbackViewModel model{tips.stream(), link, env.loop};
};

// Each tip clears 7 s after it came. The first's clearing at 7 s finds the second and leaves it;
// the second goes at 10 s, which the 2999 ms and 1 ms steps pin down.
TEST_F(FeedbackViewModelTest, ATipGoesAfterSevenSecondsUnlessAnotherCame) {
    tips.send(TipModel::make("first", TipModel::TipType::insight, env.loop.clock()));
    env.loop.advance(3s);
    const TipModel second = TipModel::make("second", TipModel::TipType::insight, env.loop.clock());
    tips.send(second);
    env.loop.advance(4s);  // the first tip's clearing finds the second
    EXPECT_EQ(model.currentTip().get(), second);
    env.loop.advance(2999ms);
    EXPECT_TRUE(model.currentTip().get().has_value());
    env.loop.advance(1ms);
    EXPECT_FALSE(model.currentTip().get().has_value());
}

// The flag is raised by the state given at binding and drops 3 s later. Then connecting at 3 s
// raises it again, and it drops at 6 s, 3 s after that first change, even though connected came at
// 5 s.
TEST_F(FeedbackViewModelTest, TheStatusFlagGoesThreeSecondsAfterTheFirstOfTwoChanges) {
    // The current state came at once with the bindings.
    EXPECT_TRUE(model.showConnectionStatus().get());
    env.loop.advance(3s);
    EXPECT_FALSE(model.showConnectionStatus().get());

    link.state.set({ConnectionState::Case::connecting});
    env.loop.advance(2s);
    link.state.set({ConnectionState::Case::connected});
    EXPECT_EQ(model.connectionState().get(), ConnectionState{ConnectionState::Case::connected});
    env.loop.advance(1s);
    EXPECT_FALSE(model.showConnectionStatus().get());
}

}  // namespace
}  // namespace velko
