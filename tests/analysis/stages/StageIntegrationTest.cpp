/*
 * These tests drive the stage integration manager on the fixture's manual loop. Transcript batches
 * posted as notifications are turned into detector calls only after a quiet spell. The detector's
 * stage changes then come back as Smart Panel tips, context-store stage updates and counted
 * metrics. The transition manager and coaching engine are built lazily, through the getters handed
 * to the manager, so a test can see that nothing is wired before switch-on. Tips are read with
 * takeTips, and stage updates are gathered by the observer set up in the constructor.
 */
#include <gtest/gtest.h>

#include <optional>

#include "analysis/stages/StageCoachingFixture.h"
#include "analysis/stages/StageIntegrationManager.h"

namespace velko::test {
namespace {

using S = ConversationStage;
using Kind = stages::IntegrationStatus::Kind;
using stages::StageNotifications;
using namespace std::chrono_literals;

class StageIntegrationTest : public StageCoachingFixture, public ::testing::Test {
protected:
    StageIntegrationTest() {
        // Delivery goes through the loop, so stageUpdates only fills once a test turns it, as
        // runUntilIdle does before each check.
        updates = notifications.observe(
            conversationStageUpdate, loop,
            [this](const StageUpdate& update) { stageUpdates.push_back(update); });
    }

    // The manager is built on the first call only. NothingRunsUntilSwitchedOn relies on this: both
    // optionals must still be empty until enableStageAwareCoaching asks for them.
    stages::StageTransitionManager& transitionManager() {
        if (!transitions)
            transitions.emplace(
                stages::StageTransitionManager::Dependencies{loop, notifications, detector});
        return *transitions;
    }
    // Same lazy pattern. The engine reads the fixture's recent segments through the lambda, so a
    // test can change what the memory returns at any time.
    stages::StageSpecificCoachingEngine& stageCoaching() {
        if (!coaching)
            coaching.emplace(stages::StageSpecificCoachingEngine::Dependencies{
                loop, pool, notifications, detector, [this] { return recent(); }});
        return *coaching;
    }

    // Posts the text as a processed transcript batch; it has an effect only after switch-on, when
    // the integration observes these notifications.
    void batch(const std::string& text) {
        notifications.post(StageNotifications::transcriptBatchProcessed, text);
    }
    // Detections are counted from the integration's own metrics, so stages set directly on the
    // detector never raise the count.
    int detections() const { return integration.integrationMetrics().stageDetectionRequests; }

    std::vector<StageUpdate> stageUpdates;
    ObserverToken updates;
    std::optional<stages::StageTransitionManager> transitions;
    std::optional<stages::StageSpecificCoachingEngine> coaching;
    // The two lambdas give the integration the lazy getters above, so the integration itself
    // decides when the transition manager and coaching engine are created.
    stages::StageIntegrationManager integration{
        {loop, pool, notifications, detector, [this]() -> auto& {return transitionManager();
}, [this]() -> auto& {
    return stageCoaching();
}
}  // namespace
};  // namespace velko::test
}
;

TEST_F(StageIntegrationTest, NothingRunsUntilSwitchedOnAndOnlyOnce) {
    EXPECT_TRUE(log.contains(
        "🔧 [STAGE INTEGRATION] Manager created (pipeline will be setup on first use)"));
    // The log size after creation is the baseline; pause coaching, batches and 5 s of loop time
    // must add no line before switch-on.
    const auto created = log.lines().size();
    integration.generatePauseBasedCoaching("so what do you think");
    batch("we need a demo");
    loop.advance(5s);
    EXPECT_EQ(log.lines().size(), created);
    EXPECT_FALSE(coaching || transitions);
    EXPECT_TRUE(takeTips().empty());

    // A confident closing stage is set before switch-on so the checks below can show that
    // switching on resets the detector to discovery, with zero confidence and no history.
    detector.updateStage(S::closing, 0.9F);
    integration.enableStageAwareCoaching();
    for (const char* line : {"🔧 [STAGE INTEGRATION] Speech-to-stage detection pipeline connected",
                             "🔧 [STAGE INTEGRATION] Stage-to-coaching pipeline connected",
                             "🔧 [STAGE INTEGRATION] Stage-to-context store pipeline connected",
                             "🔧 [STAGE INTEGRATION] Pipeline initialized successfully",
                             "✅ [STAGE INTEGRATION] Stage-aware coaching enabled"}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    EXPECT_EQ(integration.currentIntegrationStatus.get().kind, Kind::active);
    EXPECT_TRUE(integration.isStageDetectionActive.get());
    EXPECT_EQ(detector.currentStage.get(), S::discovery);
    EXPECT_EQ(detector.stageConfidence.get(), 0.0F);
    EXPECT_TRUE(detector.stageHistory.get().empty());

    // The coaching the switch-on started finishes on a worker first: only the second switch-on
    // must add nothing.
    loop.runUntilIdle();
    const auto before = log.lines().size();
    integration.enableStageAwareCoaching();
    loop.runUntilIdle();
    const auto lines = log.lines();
    EXPECT_EQ(lines.size(), before) << "last line: " << lines.back();
}

TEST_F(StageIntegrationTest, TheLastBatchOfABurstFeedsTheDetectorAfterThreeQuietSeconds) {
    integration.enableStageAwareCoaching();
    batch("alpha");
    loop.advance(3s);
    EXPECT_EQ(detections(), 1);

    // Each batch restarts the 3 s wait. "three" comes 2 s into the burst, so nothing runs 2999 ms
    // after it and the second detection runs at 3000 ms; "one" and "two" never reach the detector.
    batch("one");
    loop.advance(1s);
    batch("two");
    loop.advance(1s);
    batch("three");
    loop.advance(2999ms);
    EXPECT_EQ(detections(), 1);
    loop.advance(1ms);
    EXPECT_EQ(detections(), 2);
    // The detector's window now holds the first and the last batch; it counts the latest twice.
    EXPECT_EQ(similar.queries.get().back(), "alpha three three");
}

TEST_F(StageIntegrationTest, ConfidentStagesAreAnnouncedWithTheirContext) {
    integration.enableStageAwareCoaching();
    // A confidence of exactly 0.7 is not announced while 0.71 is, so the bar lies above 0.7.
    detector.updateStage(S::objectionHandling, 0.7F);
    loop.runUntilIdle();
    EXPECT_TRUE(stageUpdates.empty());

    detector.updateStage(S::objectionHandling, 0.71F);
    detector.updateStage(S::objectionHandling, 0.856F);
    loop.runUntilIdle();
    ASSERT_EQ(stageUpdates.size(), 2U);
    const StageUpdate& update = stageUpdates[1];
    EXPECT_EQ(update.stage, S::objectionHandling);
    EXPECT_EQ(update.confidence, 0.856F);
    // The context has three lines: the stage's display name with its emoji, the confidence to one
    // decimal (0.856 gives 85.6%), and the stage focus.
    EXPECT_EQ(update.context,
              "Current conversation stage: Addressing Concerns (💭)\n"
              "Stage confidence: 85.6%\n"
              "Stage focus: Addressing concerns and resolving barriers");
}

TEST_F(StageIntegrationTest, NewStagesAndTransitionsBecomeTips) {
    integration.enableStageAwareCoaching();
    // Switching on coaches the starting discovery stage at once, which gives exactly one
    // suggestion tip.
    loop.runUntilIdle();
    const auto first = takeTips();
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0].text, "🔍 Dive deeper into their specific challenges and requirements");
    EXPECT_EQ(first[0].type, TipModel::TipType::suggestion);
    EXPECT_EQ(first[0].source, "Stage Coach");
    EXPECT_TRUE(log.contains(
        "📤 [STAGE INTEGRATION] Sent stage suggestion to Smart Panel: 🔍 Discovery Guidance"));

    detector.updateStage(S::presentation, 0.75F);
    loop.runUntilIdle();
    // The transition also brings stage tips; the one from "Stage Transition" is picked out by its
    // source, the last such tip winning.
    std::optional<TipModel> transitionTip;
    for (const auto& tip : takeTips()) {
        if (tip.source == "Stage Transition") transitionTip = tip;
    }
    ASSERT_TRUE(transitionTip);
    EXPECT_EQ(transitionTip->text,
              "🔄 Stage Transition: 📊 Time to show how you can help. Present solutions based on "
              "what you've learned.");
    EXPECT_EQ(transitionTip->type, TipModel::TipType::insight);
    EXPECT_EQ(transitionTip->confidence, 0.75F);
    EXPECT_TRUE(
        log.contains("🔄 [STAGE INTEGRATION] Handled transition event: discovery → presentation"));
    // Two generations: the switch-on's discovery coaching and the coaching for the transition.
    EXPECT_EQ(integration.integrationMetrics().coachingGenerations, 2);

    // A minute later the periodic metrics line appears. Detections stay 0 because stages were set
    // directly rather than from batches.
    loop.advance(60s);
    EXPECT_TRUE(
        log.contains("📊 [STAGE INTEGRATION] Metrics - Stage detections: 0, Coaching "
                     "generations: 2, Integration cycles: 0"));
}

TEST_F(StageIntegrationTest, PauseTipsMadeOnAWorkerArePostedOnTheMainLoop) {
    integration.enableStageAwareCoaching();
    loop.runUntilIdle();
    takeTips();

    // get() waits for the worker, so the tip is already queued when the next line checks that
    // nothing was posted yet.
    pool.run([this] { integration.generatePauseBasedCoaching("so what do you think"); }).get();
    EXPECT_TRUE(takeTips().empty());  // queued for the main loop, not posted from the worker
    loop.runUntilIdle();
    const auto tips = takeTips();
    ASSERT_EQ(tips.size(), 1U);
    EXPECT_EQ(tips[0].text, "🔍 Ask about their main challenges and pain points");
    EXPECT_EQ(tips[0].type, TipModel::TipType::suggestion);
    EXPECT_FALSE(postedOffMain);
}

TEST_F(StageIntegrationTest, ANewSessionResetsTheStageStateSwitchedOnOrNot) {
    // Both engines are built without switching on, so the session reset has to act on them as they
    // stand.
    stageCoaching();
    transitionManager();
    detector.updateStage(S::closing, 0.9F);
    loop.advance(3s);
    ASSERT_TRUE(transitions->activeStageCoaching.get());
    ASSERT_FALSE(coaching->currentStageCoaching.get().empty());

    // Resets the detector, the transition manager's active coaching and the engine's coaching, and
    // counts one integration cycle, but leaves detection switched off.
    integration.startNewConversationSession();
    EXPECT_EQ(detector.currentStage.get(), S::discovery);
    EXPECT_EQ(detector.stageConfidence.get(), 0.0F);
    EXPECT_TRUE(detector.stageHistory.get().empty());
    EXPECT_FALSE(transitions->activeStageCoaching.get());
    EXPECT_TRUE(coaching->currentStageCoaching.get().empty());
    // The engine then coaches the stage the reset went back to.
    loop.runUntilIdle();
    EXPECT_EQ(coaching->currentStageCoaching.get().front().title, "🔍 Discovery Guidance");
    EXPECT_EQ(integration.integrationMetrics().integrationCycles, 1);
    EXPECT_TRUE(log.contains(
        "🆕 [STAGE INTEGRATION] Started new conversation session with stage detection"));
    EXPECT_FALSE(integration.isStageDetectionActive.get());
}

}  // namespace
}  // namespace velko::test
