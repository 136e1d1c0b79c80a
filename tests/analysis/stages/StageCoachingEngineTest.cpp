/*
 * Runs the stage coaching engine on the fixture's event loop, detector, notification bus and
 * recent-segment source, and checks what it produces as the detected stage changes. start builds
 * the engine only when called, so a test can fill the recent segments or set the failure flag
 * first. Suggestions, the generating flag, metrics, log lines and posted tips are read only after
 * the loop is drained or the virtual clock advanced, which makes the timing exact to the
 * millisecond.
 */
#include <gtest/gtest.h>

#include <optional>

#include "analysis/stages/StageCoachingFixture.h"
#include "analysis/stages/StageSpecificCoachingEngine.h"

namespace velko::test {
namespace {

using S = ConversationStage;
using namespace std::chrono_literals;

class StageCoachingEngineTest : public StageCoachingFixture, public ::testing::Test {
protected:
    // Emplacing into the optional builds a fresh engine; the lambda defers to the fixture's recent
    // source on each retrieval, so its call count and failure flag stay observable.
    stages::StageSpecificCoachingEngine& start() {
        engine.emplace(stages::StageSpecificCoachingEngine::Dependencies{
            loop, pool, notifications, detector, [this] { return recent(); }});
        return *engine;
    }

    std::vector<std::string> titles() {
        std::vector<std::string> all;
        for (const auto& suggestion : engine->currentStageCoaching.get()) {
            all.push_back(suggestion.title);
        }
        return all;
    }

    // Empty until start, so titles and every other engine read must come after it.
    std::optional<stages::StageSpecificCoachingEngine> engine;
};

TEST_F(StageCoachingEngineTest, CoachesTheStageItFindsAndEachNewOne) {
    std::vector<bool> generating;
    start();
    auto watch =
        engine->isGeneratingCoaching.subscribe([&](bool value) { generating.push_back(value); });
    // Drains the work started by construction, after which the initial Discovery coaching is in
    // place and the generating flag has gone back to false.
    loop.runUntilIdle();

    EXPECT_EQ(titles(), (std::vector<std::string>{"🔍 Discovery Guidance", "❓ Suggested Questions",
                                                  "🎯 Discovery Actions"}));
    EXPECT_EQ(engine->lastCoachingUpdate.get(), loop.clock().wallNow());
    EXPECT_TRUE(log.contains("🎯 [STAGE COACHING] Generated 3 suggestions for Discovery"));
    EXPECT_TRUE(
        log.contains("🎯 [STAGE COACHING] Generated coaching for stage change to Discovery"));
    EXPECT_EQ(generating.back(), false);
    EXPECT_EQ(recent.calls, 1);

    // The same stage again changes nothing; away and back is two more.
    detector.updateStage(S::discovery, 0.65F);
    loop.runUntilIdle();
    EXPECT_EQ(recent.calls, 1);
    // Both changes are queued before the loop drains, and neither is dropped.
    detector.updateStage(S::objectionHandling, 0.65F);
    detector.updateStage(S::discovery, 0.65F);
    loop.runUntilIdle();
    EXPECT_EQ(recent.calls, 3);
    EXPECT_TRUE(log.contains("Generated 3 suggestions for Addressing Concerns"));
    EXPECT_EQ(engine->coachingMetrics().totalRequests, 3);
    EXPECT_TRUE(takeTips().empty());  // a new stage gets suggestions, not a tip
}

TEST_F(StageCoachingEngineTest, AStageHeldAboveEightTenthsForTwoSecondsGetsOneTip) {
    start();
    detector.updateStage(S::closing, 0.85F);
    // 1999 ms after the change no tip has been posted; one more millisecond completes the 2 s
    // hold.
    loop.advance(1999ms);
    EXPECT_TRUE(takeTips().empty());
    loop.advance(1ms);
    const auto tips = takeTips();
    ASSERT_EQ(tips.size(), 1U);
    EXPECT_EQ(tips[0].text, "Summarize the value and discuss clear next steps");
    EXPECT_EQ(tips[0].source, "Stage Coach");
    EXPECT_EQ(tips[0].type, TipModel::TipType::suggestion);
    EXPECT_EQ(tips[0].confidence, 0.8F);
    loop.advance(10s);
    EXPECT_TRUE(takeTips().empty());

    // Exactly 0.8 is not above it.
    detector.updateStage(S::followUp, 0.8F);
    loop.advance(5s);
    EXPECT_TRUE(takeTips().empty());

    // Two confident stages within 2 s: only the later.
    detector.updateStage(S::presentation, 0.9F);
    loop.advance(1s);
    // Closing arrives 1 s after presentation, which restarts the hold, so presentation never stays
    // confident for 2 s.
    detector.updateStage(S::closing, 0.95F);
    loop.advance(5s);
    EXPECT_EQ(takeTipTexts(),
              std::vector<std::string>{"Summarize the value and discuss clear next steps"});

    // A confidence that falls back within the 2 s: no tip.
    detector.updateStage(S::presentation, 0.9F);
    loop.advance(1s);
    detector.updateStage(S::presentation, 0.7F);
    loop.advance(5s);
    EXPECT_TRUE(takeTips().empty());
    // Every tip in this test was posted on the main thread.
    EXPECT_FALSE(postedOffMain);
}

TEST_F(StageCoachingEngineTest, KeepsTheStagesShareOfTheRecentConversation) {
    std::vector<ConversationSegment> thirty;
    for (int i = 0; i < 30; ++i) {
        // Index 19 is the only segment with a real speaker name; the rest carry the label unknown,
        // which the guidance does not treat as a name.
        thirty.push_back(segment("line", std::chrono::seconds(30 - i),
                                 std::string(i == 19 ? "Dana" : "unknown")));
    }
    recent.segments.set(thirty);
    start();
    loop.runUntilIdle();
    // Twenty in objection handling reach the twentieth segment; five in introduction do not.
    EXPECT_EQ(engine->generateStageCoaching(S::objectionHandling)[0].content,
              "Address Dana's concerns with empathy and specific examples");
    EXPECT_EQ(engine->generateStageCoaching(S::introduction)[0].content,
              "Learn more about their role and company background");
}

TEST_F(StageCoachingEngineTest, AFailedRetrievalKeepsTheLastListAndIsLogged) {
    start();
    loop.runUntilIdle();
    recent.fails = true;
    detector.updateStage(S::closing, 0.65F);
    loop.runUntilIdle();

    EXPECT_TRUE(log.contains(
        "❌ [STAGE COACHING] Failed to generate coaching for stage change: No authenticated user"));
    EXPECT_EQ(titles().front(), "🔍 Discovery Guidance");
    EXPECT_FALSE(engine->isGeneratingCoaching.get());
    EXPECT_EQ(engine->coachingMetrics().totalRequests, 2);  // the failure is timed too
    // While retrieval fails, a direct request throws instead of returning a list.
    EXPECT_THROW(engine->generateStageCoaching(S::closing), std::runtime_error);
}

}  // namespace
}  // namespace velko::test
