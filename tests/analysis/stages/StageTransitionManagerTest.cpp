/*
 * These tests cover the stage transition manager. It watches the detector's stage changes and
 * drops those under 0.6 confidence or within 30 s of the last transition taken. An accepted change
 * brings a suggestion tip and an insight tip, publishes a transition event with its coaching, and
 * sets transitionInProgress true and then false. A separate stage tip and stage coaching event
 * follow once a confident stage has held for 2 s. Each test calls start() so the subscriptions
 * exist before any change.
 */
#include <gtest/gtest.h>

#include <optional>

#include "analysis/stages/StageCoachingFixture.h"
#include "analysis/stages/StageTransitionManager.h"

namespace velko::test {
namespace {

using S = ConversationStage;
using Type = TipModel::TipType;
using Trigger = StageTransition::TransitionTrigger;
using namespace std::chrono_literals;

class StageTransitionManagerTest : public StageCoachingFixture, public ::testing::Test {
protected:
    // The manager is built per test rather than with the fixture, so a test can set a stage before
    // it exists. The subscriptions record every published event.
    stages::StageTransitionManager& start() {
        manager.emplace(
            stages::StageTransitionManager::Dependencies{loop, notifications, detector});
        events = manager->transitionEventPublisher.subscribe(
            [this](const stages::StageTransitionEvent& event) {
                transitionEvents.push_back(event);
            });
        coachingEvents = manager->stageCoachingPublisher.subscribe(
            [this](const stages::StageCoachingEvent& event) { stageEvents.push_back(event); });
        return *manager;
    }

    // Stamped with the current loop time and given straight to handleTransition, bypassing the
    // detector.
    StageTransition manual(S from, S to, float confidence) {
        return {from, to, loop.clock().wallNow(), confidence, Trigger::manualOverride};
    }

    std::optional<stages::StageTransitionManager> manager;
    std::vector<stages::StageTransitionEvent> transitionEvents;
    std::vector<stages::StageCoachingEvent> stageEvents;
    Subscription events;
    Subscription coachingEvents;
};

TEST_F(StageTransitionManagerTest, AcceptedChangeBringsTheBriefTheTransitionAndTheStageTip) {
    start();
    std::vector<bool> inProgress;
    auto watch =
        manager->transitionInProgress.subscribe([&](bool value) { inProgress.push_back(value); });
    loop.advance(40s);
    detector.updateStage(S::presentation, 0.75F);
    loop.runUntilIdle();

    const auto tips = takeTips();
    ASSERT_EQ(tips.size(), 2U);
    EXPECT_EQ(tips[0].text, "📊 📊 Stay focused! Connect your points to their specific needs");
    EXPECT_EQ(tips[0].type, Type::suggestion);
    EXPECT_EQ(tips[0].confidence, 0.75F);  // the new stage's, not discovery's 0
    EXPECT_EQ(tips[1].text,
              "📊 📊 Time to show how you can help. Present solutions based on what you've learned.");
    EXPECT_EQ(tips[1].type, Type::insight);
    for (const auto& tip : tips) {
        EXPECT_EQ(tip.source, "Stage Coach");
        EXPECT_EQ(tip.maxWidth, 480);
        EXPECT_FALSE(tip.preferredWidth || tip.preferredHeight);
    }
    EXPECT_TRUE(log.contains("🔄 [TRANSITION] Processing: discovery → presentation"));
    EXPECT_TRUE(log.contains("📤 [TRANSITION] Sent stage coaching to Smart Panel: Presentation"));
    // The first false is the value on subscribing; then true while processing, false once done.
    EXPECT_EQ(inProgress, (std::vector<bool>{false, true, false}));

    const StageTransition taken = detector.stageHistory.get().back();
    EXPECT_EQ(manager->lastTransitionTime.get(), taken.timestamp);
    ASSERT_EQ(transitionEvents.size(), 1U);
    EXPECT_EQ(transitionEvents[0].transition.to, S::presentation);
    ASSERT_TRUE(transitionEvents[0].coaching);
    EXPECT_EQ(transitionEvents[0].coaching->actionableSteps.size(), 3U);
    EXPECT_EQ(manager->activeStageCoaching.get()->coachingType,
              stages::StageSpecificCoaching::CoachingType::transition);

    // The fuller stage tip once the confidence has held still for 2 s.
    loop.advance(1999ms);
    EXPECT_TRUE(takeTips().empty());
    loop.advance(1ms);
    const auto stageTips = takeTips();
    ASSERT_EQ(stageTips.size(), 1U);
    EXPECT_EQ(stageTips[0].text,
              "📊 📊 📊 Stay focused! Connect your points to their specific needs Focus on share "
              "relevant information and demonstrate value.");
    EXPECT_EQ(stageTips[0].type, Type::suggestion);
    ASSERT_EQ(stageEvents.size(), 1U);
    EXPECT_EQ(stageEvents[0].trigger,
              stages::StageCoachingEvent::CoachingTrigger::confidenceThreshold);
    EXPECT_EQ(manager->activeStageCoaching.get()->coachingType,
              stages::StageSpecificCoaching::CoachingType::stageSpecific);
    EXPECT_FALSE(postedOffMain);
}

TEST_F(StageTransitionManagerTest, AChangeWithinThirtySecondsOfTheLastOneTakenIsDropped) {
    start();
    detector.updateStage(S::presentation, 0.75F);
    loop.advance(10s);
    // The timestamp of the transition taken at time 0, which the dropped change below must leave
    // in place.
    const WallTime taken = manager->lastTransitionTime.get();
    takeTips();

    // Ten seconds after the last taken transition the guard drops it, yet the new stage's
    // suggestion tip still arrives.
    detector.updateStage(S::objectionHandling, 0.75F);
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("🚫 [TRANSITION] Ignoring rapid transition (10.0s ago)"));
    EXPECT_EQ(takeTipTexts(), std::vector<std::string>{
                                  "💭 💭 Take time to understand their concerns before responding"});
    EXPECT_EQ(manager->lastTransitionTime.get(), taken);
    EXPECT_EQ(transitionEvents.size(), 1U);
    loop.advance(2s);
    EXPECT_EQ(takeTips().size(), 1U);  // the stage tip is not subject to the guard

    // Thirty seconds after the last one taken (its timestamp, not when it was taken) passes.
    loop.advance(18s);
    // The total since the first timestamp is now 10 + 2 + 18 = 30 s, so this change is taken.
    detector.updateStage(S::closing, 0.75F);
    loop.runUntilIdle();
    EXPECT_EQ(transitionEvents.size(), 2U);
    EXPECT_EQ(manager->lastTransitionTime.get(), detector.stageHistory.get().back().timestamp);
}

TEST_F(StageTransitionManagerTest, LowConfidenceTransitionsAreDropped) {
    start();
    // 0.59 is under the 0.6 bar, so no tip and no event.
    manager->handleTransition(manual(S::discovery, S::closing, 0.59F));
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("🚫 [TRANSITION] Ignoring low confidence transition (59.0%)"));
    EXPECT_TRUE(takeTips().empty());
    EXPECT_TRUE(transitionEvents.empty());

    // 0.65 is taken as a transition but is no confident stage.
    detector.updateStage(S::closing, 0.65F);
    loop.advance(5s);
    const auto tips = takeTips();
    // The suggestion and the insight arrive, but no stage event: 0.65 is too low for the stage
    // tip.
    ASSERT_EQ(tips.size(), 2U);
    EXPECT_EQ(tips[1].type, Type::insight);
    EXPECT_TRUE(stageEvents.empty());
}

TEST_F(StageTransitionManagerTest, TheDeveloperTransitionPassesOnceThirtySecondsHavePassed) {
    start();
    // A manual override to the same stage is still processed and yields one combined tip.
    manager->handleTransition(manual(S::presentation, S::presentation, 1.0F));
    EXPECT_EQ(takeTipTexts(), std::vector<std::string>{
                                  "📊 📊 Keep the conversation flowing naturally. 📊 Stay focused! "
                                  "Connect your points to their specific needs"});
    // 29 s after it is dropped and 30 s passes, so only gaps under 30 s are refused. The accepted
    // event carries the introduction stage's steps.
    loop.advance(29s);
    manager->handleTransition(manual(S::presentation, S::presentation, 1.0F));
    EXPECT_TRUE(log.contains("🚫 [TRANSITION] Ignoring rapid transition (29.0s ago)"));
    loop.advance(1s);
    manager->handleTransition(manual(S::discovery, S::introduction, 1.0F));
    ASSERT_EQ(transitionEvents.size(), 2U);
    EXPECT_EQ(
        transitionEvents[1].coaching->actionableSteps,
        std::vector<std::string>{"Focus on building rapport and understanding the other person"});
}

TEST_F(StageTransitionManagerTest, OnlyAConfidenceThatHoldsForTwoSecondsBringsTheStageTip) {
    // Already confident when the manager is made: a tip 2 s later.
    detector.updateStage(S::closing, 0.9F);
    start();
    loop.advance(2s);
    EXPECT_EQ(takeTips().size(), 1U);

    // A confidence that falls within the 2 s takes its tip back: the stage no longer holds.
    detector.updateStage(S::closing, 0.95F);
    // 0.95 and then 0.65 a second later cancels the pending tip, and 5 s brings none.
    loop.advance(1s);
    detector.updateStage(S::closing, 0.65F);
    loop.advance(5s);
    EXPECT_TRUE(takeTips().empty());

    // Two confident readings within 2 s: one tip, for the later.
    detector.updateStage(S::closing, 0.75F);
    loop.advance(1s);
    // A second confident reading restarts the 2 s wait, so one tip comes with 0.85; the two stage
    // events are this one and the one from the start.
    detector.updateStage(S::closing, 0.85F);
    loop.advance(5s);
    const auto tips = takeTips();
    ASSERT_EQ(tips.size(), 1U);
    EXPECT_EQ(tips[0].confidence, 0.85F);
    EXPECT_EQ(stageEvents.size(), 2U);
}

}  // namespace
}  // namespace velko::test
