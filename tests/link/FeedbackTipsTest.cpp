#include <gtest/gtest.h>

#include "link/AIFeedbackViewModel.h"
#include "link/LinkDoubles.h"
#include "link/ServerResponseHandler.h"
#include "support/TestEnvironment.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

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
    WallTime start = env.loop.clock().wallNow();
};

TEST_F(TipQueueTest, SevenPayloadsGiveTheNewestFiveOldestFirstThreeSecondsApart) {
    std::vector<TipModel> published;
    auto subscription =
        handler.tipSubject().subscribe([&](const TipModel& tip) { published.push_back(tip); });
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

    for (int i = 0; i < 12; ++i) handler.handleServerResponse(feedback("id-" + std::to_string(i)));
    env.loop.runUntilIdle();
    EXPECT_EQ(handler.recentFeedback().size(), 10U);
    EXPECT_EQ(handler.pendingResponses().size(), 5U);
}

TEST_F(TipQueueTest, TipTypesMapExactly) {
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

// The link's side of the view model: a state stream with a current value.
class StateSource final : public ConnectionStateSource {
public:
    explicit StateSource(MainLoop& loop) : state(ConnectionState{}, loop) {}
    Stream<ConnectionState> connectionStateSubject() const override { return state.stream(); }
    Published<ConnectionState> state;
};

class FeedbackViewModelTest : public ::testing::Test {
protected:
    test::TestEnvironment env;
    Subject<TipModel> tips{env.loop};
    StateSource link{env.loop};
    AIFeedbackViewModel model{tips.stream(), link, env.loop};
};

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
