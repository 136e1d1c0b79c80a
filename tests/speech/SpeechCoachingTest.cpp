/*
 * Tests the coaching side of the assembled speech manager: listening turns coaching and topic
 * extraction on and only stopRecognition turns them off, final results gather into a batch for
 * onCoachingTranscript that the memory never stores, three seconds of silence start one fast
 * analysis and then pause coaching, and a second pause soon after is throttled. Each test drives
 * the scripted task with partialResult or finalResult and moves the manual loop's virtual clock
 * onto timer deadlines.
 */
#include "SpeechManagerFixture.h"
#include "support/TopicRecords.h"

namespace velko::test {
namespace {

class SpeechCoachingTest : public SpeechManagerTest {};

// stopContinuousMonitoring leaves coaching mode on, and the second listen still starts the
// memory's analysis again, so the count reaches two.
TEST_F(SpeechCoachingTest, ListenSwitchesCoachingOnAndOnlyStopRecognitionSwitchesItOff) {
    auto& manager = listen();
    EXPECT_EQ(memory.analysisStarts(), 1);
    EXPECT_TRUE(manager.isCoachingActive().get());
    EXPECT_TRUE(manager.isTopicExtractionEnabled());
    EXPECT_FALSE(manager.onCoachingTranscript);  // coaching installs no store of the batch

    manager.stopContinuousMonitoring();
    EXPECT_TRUE(manager.isCoachingModeEnabled());
    listen();  // switches it on again: the store's start is its own no-op
    EXPECT_EQ(memory.analysisStarts(), 2);

    // Clearing the log first lets loggedInOrder check that both coaching lines come before the
    // stop line.
    log.clear();
    manager.stopRecognition();
    loop.runUntilIdle();
    EXPECT_FALSE(manager.isCoachingModeEnabled());
    EXPECT_FALSE(manager.isCoachingActive().get());
    EXPECT_FALSE(manager.isTopicExtractionEnabled());
    EXPECT_EQ(memory.analysisStops(), 1);
    EXPECT_TRUE(loggedInOrder({"🔄 [SPEECH] Disabling context-first coaching",
                               "🏷️ [SPEECH] Topic-aware coaching disabled",
                               "SpeechToTextManager: Stopped speech recognition"}));
}

// The batch is for coaching only: each utterance is in the memory once already, under the side
// that spoke it, and the batch adds no segment of its own.
TEST_F(SpeechCoachingTest, TheCoachingBatchLeavesAfterEightSecondsAndIsNotStored) {
    speakers.emitsSegments = true;
    auto& manager = listen();
    std::vector<std::string> coachingBatches;
    manager.onCoachingTranscript = [&](const std::string& batch) {
        coachingBatches.push_back(batch);
    };
    finalResult("first point here");
    // At 7.9 s the batch is still open, so the second result joins it and nothing is shown yet.
    loop.advance(seconds(7.9));
    finalResult("second point here");
    EXPECT_FALSE(log.contains("[SPEECH UI]"));

    // At the eight-second mark the third result still joins the batch. The batch capitalises only
    // its first word, while each stored segment is capitalised on its own, e.g. "Second point
    // here".
    loop.advance(seconds(0.1));
    finalResult("third point here");
    loop.runUntilIdle();
    const std::string batch = "First point here second point here third point here";
    EXPECT_TRUE(
        log.contains("🔄 [SPEECH UI] Processing coaching batch for UI display ONLY (no storage): '" +
                     batch + "...'"));
    EXPECT_EQ(coachingBatches, std::vector<std::string>{batch});
    std::vector<std::string> stored;
    // With emitsSegments set, each final reaches the memory once through the fake transcript's
    // newSegment handler, stored under the speaker name "You".
    for (const auto& segment : memory.segments()) {
        stored.push_back(segment.speaker.value_or("none") + ": " + segment.text);
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"You: First point here", "You: Second point here",
                                                "You: Third point here"}));
}

TEST_F(SpeechCoachingTest, APauseOfThreeSecondsStartsOneAnalysisThenTheStagePauseCoaching) {
    listen();
    finalResult("What does it cost.");
    partialResult("and the budget");
    // 2.99 s of silence after the partial is not yet a pause; the next 0.01 s reaches exactly
    // three seconds.
    loop.advance(seconds(2.99));
    EXPECT_TRUE(coaching.analyses().empty());
    log.clear();
    loop.advance(seconds(0.01));

    // The coaching buffer holds what was said to its end; the words under way follow once.
    const std::string context = "What does it cost. and the budget";
    // The fake records the analysis as its mode name plus the context, while pause coaching gets
    // the bare context.
    EXPECT_EQ(coaching.analyses(), (std::vector<std::string>{"fast: " + context}));
    EXPECT_EQ(coaching.pauseCoachings(), (std::vector<std::string>{context}));
    EXPECT_TRUE(loggedInOrder({
        "⏸️ [SPEECH PAUSE] 3-second pause detected - triggering coaching analysis",
        "✅ [MEETING] OpenAI request allowed: 1/10",
        "✅ [MEETING] Contextual analysis allowed (last: 63903373203s ago)",
        "⚡ [COACHING] Response in 0.00s using fast mode",
    }));
}

TEST_F(SpeechCoachingTest, ASecondPauseFiveSecondsLaterIsThrottled) {
    listen();
    partialResult("what about the price");
    loop.advance(seconds(3));
    ASSERT_EQ(coaching.analyses().size(), 1u);
    // The second pause ends five seconds after the first analysis, and the throttle line reports
    // three seconds still to wait.
    loop.advance(seconds(2));
    partialResult("and the timeline");
    loop.advance(seconds(3));
    EXPECT_EQ(coaching.analyses().size(), 1u);
    EXPECT_TRUE(log.contains("🚫 [MEETING] Contextual analysis throttled (wait: 3s)"));
    EXPECT_TRUE(log.contains("🚫 [PERFORMANCE] Skipping coaching analysis due to throttling"));
}

TEST_F(SpeechCoachingTest, AFailedAnalysisSkipsTheStagePauseCoaching) {
    listen();
    // The fake records the call and then throws; the manager logs the message and does not go on
    // to pause coaching.
    coaching.failAnalysesWith("model unreachable");
    partialResult("what about the price");
    loop.advance(seconds(3));
    EXPECT_TRUE(log.contains("❌ [COACHING] Analysis failed: model unreachable"));
    EXPECT_TRUE(coaching.pauseCoachings().empty());
}

TEST_F(SpeechCoachingTest, ExtractedTopicsAreLoggedWithTheirMarkersOnlyWhileCoaching) {
    auto& manager = listen();
    const auto extract = [&] {
        manager.handleTopicsExtracted({test::topicRecord("pricing", 0.84f, "business"),
                                       test::topicRecord("timeline", 0.5f, "process")},
                                      {test::entityRecord("Acme", EntityType::organization, 0.9f),
                                       test::entityRecord("Friday", EntityType::date, 0.9f),
                                       test::entityRecord("API", EntityType::technicalTerm, 0.9f),
                                       test::entityRecord("Dana", EntityType::person, 0.9f)});
    };
    log.clear();
    extract();
    // Confidences print to one decimal, so 0.84 shows as 0.8, and each entity type gets its own
    // marker.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "🏷️ [SPEECH] Extracted topics: pricing (0.8), timeline (0.5)",
                  "👤 [SPEECH] Extracted entities: 🏢 Acme, 📅 Friday, ⚙️ API, 👤 Dana",
              }));

    // After stopRecognition, topic extraction is off and the same call logs nothing.
    manager.stopRecognition();
    loop.runUntilIdle();
    log.clear();
    extract();
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace velko::test
