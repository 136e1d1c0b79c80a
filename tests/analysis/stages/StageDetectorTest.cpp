#include <gtest/gtest.h>

#include "analysis/stages/StageFixture.h"
#include "analysis/stages/StageNotifications.h"
#include "support/RealTimeLimit.h"
#include "support/WorkGate.h"

namespace velko::test {
namespace {

using S = ConversationStage;
using namespace std::chrono_literals;

class StageDetectorTest : public StageFixture, public ::testing::Test {
protected:
    StageDetectorTest() {
        changes = notifications.observe(
            stages::StageNotifications::conversationStageChanged, loop,
            [this](const StageTransition& transition) { transitions.push_back(transition); });
    }

    // Eight segments over 1000 s: one opening question, then statements ending in a demo.
    std::vector<ConversationSegment> presentationCall() {
        return {segment("What challenges do you have?", 1000s),
                segment("Right, got it.", 800s),
                segment("Right, got it.", 600s),
                segment("Right, got it.", 500s),
                segment("Right, got it.", 400s),
                segment("Let me show you the demo", 30s),
                segment("This feature saves time", 20s)};
    }

    std::vector<StageTransition> transitions;
    ObserverToken changes;
};

TEST_F(StageDetectorTest, TooLittleConversationGivesTheFixedDiscoveryResult) {
    const auto two = segments({"one", "two"});
    const auto empty = detector.detectStage("", two);
    EXPECT_EQ(empty.stage, S::discovery);
    EXPECT_FLOAT_EQ(empty.confidence, 0.3F);
    EXPECT_EQ(empty.reasoning, "Insufficient conversation data for reliable detection");
    EXPECT_TRUE(empty.likelyNextStages.empty());
    EXPECT_FALSE(log.contains("[STAGE] Detected"));

    // The text is the third segment: a full detection.
    const auto full = detector.detectStage("three", two);
    EXPECT_NE(full.reasoning, "Insufficient conversation data for reliable detection");
    EXPECT_TRUE(log.contains("🎭 [STAGE] Detected: "));
}

TEST_F(StageDetectorTest, AgreeingAnalysesChangeTheStageOnceWithOneNotification) {
    similar.stored.set(
        {segment("We showed the demo last week", 3600s), segment("The demo went well", 3000s)});
    const auto result = detector.detectStage("Here is the feature list", presentationCall());
    loop.runUntilIdle();

    EXPECT_EQ(result.stage, S::presentation);
    EXPECT_FLOAT_EQ(result.confidence, 0.8F);
    EXPECT_EQ(result.likelyNextStages, nextStages(S::presentation));
    EXPECT_EQ(detector.currentStage.get(), S::presentation);
    ASSERT_EQ(transitions.size(), 1U);
    EXPECT_EQ(transitions[0].from, S::discovery);
    EXPECT_EQ(transitions[0].to, S::presentation);
    EXPECT_FLOAT_EQ(transitions[0].confidence, 0.8F);
    EXPECT_EQ(transitions[0].trigger, StageTransition::TransitionTrigger::automaticDetection);
    EXPECT_EQ(detector.stageHistory.get().size(), 1U);
    EXPECT_TRUE(log.contains("🔄 [STAGE] Transition: discovery → presentation (confidence: 80.0%)"));
    EXPECT_TRUE(log.contains("🎭 [STAGE] Detected: presentation (confidence: 80.0%) in 0.00s"));

    // The same stage again: a new confidence, no transition.
    similar.stored.set({segment("We showed the demo last week", 3600s)});
    detector.detectStage("Another feature", presentationCall());
    loop.runUntilIdle();
    EXPECT_EQ(transitions.size(), 1U);
    EXPECT_EQ(detector.stageHistory.get().size(), 1U);
}

TEST_F(StageDetectorTest, OnlyAConfidenceOfPointSixOrMorePublishes) {
    stages::StageDetectionResult result{S::closing, 0.59F, "", {}, {}};
    detector.publishIfConfident(result);
    EXPECT_EQ(detector.currentStage.get(), S::discovery);
    EXPECT_EQ(detector.stageConfidence.get(), 0.0F);

    result.confidence = combineStageResults({{{S::discovery, 0.0F, ""}, 0.4F},
                                             {{S::closing, 1.0F, ""}, 0.3F},
                                             {{S::closing, 1.0F, ""}, 0.3F}})
                            .confidence;
    detector.publishIfConfident(result);
    EXPECT_EQ(detector.currentStage.get(), S::closing);
    EXPECT_FLOAT_EQ(detector.stageConfidence.get(), 0.6F);
}

TEST_F(StageDetectorTest, AFailedStoreQueryLeavesTheOtherTwoAnalyses) {
    similar.fails = true;
    const auto result = detector.detectStage("Here is the feature list", presentationCall());
    EXPECT_TRUE(log.contains("⚠️ [STAGE] Pattern detection failed: vector store unreachable"));
    EXPECT_EQ(result.reasoning.rfind("Pattern analysis unavailable (weight: 0.4); Keyword", 0), 0U)
        << result.reasoning;
    EXPECT_LE(result.confidence, 0.6F);
}

// From a worker the detection does not wait for the main thread, which may be waiting for that
// worker as it ends the worker's owner: it returns, and its stage follows as the loop turns.
TEST_F(StageDetectorTest, AWorkersDetectionReturnsWithoutTheMainLoopAndItsStageFollows) {
    similar.stored.set(
        {segment("We showed the demo last week", 3600s), segment("The demo went well", 3000s)});
    const auto call = presentationCall();
    const auto detection =
        pool.run([&] { return detector.detectStage("Here is the feature list", call); });
    const WaitResult returned =
        Clock::system().waitFor(test::realTimeLimit(10s), [&] { return detection.isReady(); });
    const ConversationStage before = detector.currentStage.get();
    loop.runUntilIdle();

    ASSERT_EQ(returned, WaitResult::ready);
    EXPECT_EQ(detection.get().stage, S::presentation);
    EXPECT_EQ(before, S::discovery);
    EXPECT_EQ(detector.currentStage.get(), S::presentation);
    EXPECT_EQ(transitions.size(), 1U);
}

TEST_F(StageDetectorTest, TheTranscriptWindowKeepsTenMinutes) {
    detector.processTranscript("Hello, nice to meet you");
    loop.advance(601s);
    detector.processTranscript("What do you need?");
    detector.processTranscript("How does it work today?");
    loop.runUntilIdle();
    // The first text fell out of the window: two segments plus the text counted twice make three.
    EXPECT_EQ(log.count("🎭 [STAGE] Detected"), 1U);
}

TEST_F(StageDetectorTest, StageInfoHasNoTimeBeforeTheFirstTransition) {
    EXPECT_FALSE(detector.getCurrentStageInfo().timeSinceLastTransition.has_value());
    detector.updateStage(S::closing, 0.7F);
    loop.advance(5s);
    const auto info = detector.getCurrentStageInfo();
    EXPECT_EQ(info.stage, S::closing);
    EXPECT_DOUBLE_EQ(info.timeSinceLastTransition.value(), 5.0);

    detector.reset();
    EXPECT_EQ(detector.currentStage.get(), S::discovery);
    EXPECT_TRUE(detector.stageHistory.get().empty());
}

TEST_F(StageDetectorTest, PublishedChangesReachObserversInOrder) {
    std::vector<std::string> order;
    auto history =
        detector.stageHistory.subscribe([&](const auto&) { order.push_back("history"); });
    auto stage = detector.currentStage.subscribe([&](const auto&) { order.push_back("stage"); });
    auto note =
        notifications.observeDirect(stages::StageNotifications::conversationStageChanged,
                                    [&](const StageTransition&) { order.push_back("note"); });
    auto confidence =
        detector.stageConfidence.subscribe([&](const auto&) { order.push_back("confidence"); });
    order.clear();
    detector.updateStage(S::closing, 0.7F);
    EXPECT_EQ(order, (std::vector<std::string>{"history", "stage", "note", "confidence"}));
}

// The vector store's relevance search held at a gate.
class GatedSimilarSegments final : public SimilarSegmentQuery {
public:
    explicit GatedSimilarSegments(WorkGate& gate) : gate_(gate) {}
    std::vector<ConversationSegment> queryRelevantSegments(const std::string&, int,
                                                           const TimeRange&) override {
        gate_.pass();
        return {};
    }

private:
    WorkGate& gate_;
};

// As the stage engines hold it: the store search dies right after the detector.
struct DetectorOwner {
    DetectorOwner(MainLoop& loop, TaskPool& pool, NotificationCenter& notifications, WorkGate& gate)
        : gone{gate},
          similar(gate),
          detector({loop, pool, notifications, similar,
                    [] { return std::vector<ConversationSegment>{}; }}),
          opener{gate} {}

    OwnerGoneMarker gone;
    GatedSimilarSegments similar;
    stages::ConversationStageDetector detector;
    GateOpener opener;
};

TEST(StageDetectorLifetimeTest, ADetectorDestroyedMidDetectionEndsItsWorkFirst) {
    ManualMainLoop loop;
    // One worker: the second detection waits in the queue behind the one held at the gate.
    TaskPool pool{1};
    NotificationCenter notifications;
    WorkGate gate;
    auto owner = std::make_unique<DetectorOwner>(loop, pool, notifications, gate);
    // From the second text on there are enough segments to ask the store.
    for (const char* text : {"What challenges do you have?", "Let me show you the demo",
                             "This feature saves time, here is the price"}) {
        owner->detector.processTranscript(text);
    }
    gate.waitForArrivals(1);

    owner.reset();
    // The loop turns meanwhile: what was posted back finds no detector and does nothing.
    ASSERT_TRUE(
        loop.runUntil([&] { return pool.waitUntilIdle(std::chrono::steady_clock::now()); }));

    // The held detection finished before the store search went. The gate opens as the owner
    // starts to go, just before the detector cancels what waits: the queued detection may slip
    // through in between, and then it too ends before the search goes.
    EXPECT_LE(gate.arrivals(), 2);
    EXPECT_FALSE(gate.usedAfterOwnerGone());
}

}  // namespace
}  // namespace velko::test
