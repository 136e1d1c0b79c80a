#include "SpeechManagerFixture.h"
#include "platform/text/Text.h"

namespace velko::test {
namespace {

class SpeechBatchingTest : public SpeechManagerTest {};

// A final text without a sentence end leaves at once only when the batch interval (0.2 s in
// continuous mode, 0.4 s otherwise) has passed since the last batch; else at the next 0.4 s tick.
TEST_F(SpeechBatchingTest, BatchIntervalIsShorterInContinuousMode) {
    struct Case {
        bool continuous;
        double sinceLastBatch;
        bool immediate;
    };
    const std::vector<Case> cases{
        {true, 0.19, false}, {true, 0.2, true}, {false, 0.39, false}, {false, 0.4, true}};
    for (const auto& c : cases) {
        auto& manager = makeManager();  // the last batch time starts now
        loop.advance(seconds(c.sinceLastBatch));
        if (c.continuous) {
            manager.startContinuousMonitoring();
        } else {
            manager.startRecognition(true);  // coaching keeps a single-shot session running
        }
        loop.runUntilIdle();
        finalResult("hello there");
        EXPECT_EQ(batches.size(), c.immediate ? 1u : 0u) << c.sinceLastBatch;
        loop.advance(seconds(0.4));  // the session's first tick
        EXPECT_EQ(batches, (std::vector<std::string>{"Hello there"})) << c.sinceLastBatch;
    }
}

// A result is batched once: the silence after a final result has nothing left to rescue.
TEST_F(SpeechBatchingTest, ASentenceEndIsBatchedOnceAndTheSilenceAfterItAddsNothing) {
    listen();
    finalResult("Thank you.");
    EXPECT_EQ(batches, (std::vector<std::string>{"Thank you."}));
    log.clear();
    loop.advance(seconds(2.0));
    EXPECT_EQ(batches, (std::vector<std::string>{"Thank you."}));
    const auto local = speakers.localSpeech();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_FLOAT_EQ(local[0].second, 0.9f);
    EXPECT_TRUE(loggedInOrder({
        "🔇 [SPEECH DEBUG] Silence detected",
        "⚠️ [SPEECH DEBUG] No partial transcript to process",
        "🔄 [SPEECH DEBUG] Continuous mode: processing silence but keeping recognition active",
    }));
}

// A partial that ends a sentence is batched when it comes; neither its final result nor the
// silence after it batches it again.
TEST_F(SpeechBatchingTest, ASentenceEndingPartialIsNotBatchedAgainByItsFinalOrTheSilence) {
    listen();
    partialResult("what do you think?");
    EXPECT_EQ(batches, (std::vector<std::string>{"What do you think?"}));
    finalResult("what do you think?");
    loop.advance(seconds(2.0));
    EXPECT_EQ(batches.size(), 1u);
    partialResult("is that a fair price for you?");
    loop.advance(seconds(2.0));  // no final came: the silence rescues it for the transcript only
    EXPECT_EQ(batches,
              (std::vector<std::string>{"What do you think?", "Is that a fair price for you?"}));
    EXPECT_EQ(speakers.localSpeech().size(), 2u);
}

TEST_F(SpeechBatchingTest, APartialWithoutSentenceEndIsBatchedOnlyAfterTheSilence) {
    listen();
    partialResult("so I was thinking");
    loop.advance(seconds(1.9));
    EXPECT_TRUE(batches.empty());
    loop.advance(seconds(0.1));
    EXPECT_EQ(batches, (std::vector<std::string>{"I was thinking"}));
}

TEST_F(SpeechBatchingTest, SilenceEndsASingleShotSession) {
    auto& manager = makeManager();
    manager.startRecognition(true);
    loop.runUntilIdle();
    partialResult("we should talk");
    loop.advance(seconds(2.0));
    EXPECT_TRUE(log.contains("🔇 [SPEECH DEBUG] Single-shot mode: stopping recognition"));
    EXPECT_FALSE(manager.isRecognizing().get());
    EXPECT_FALSE(manager.isCoachingModeEnabled());
    EXPECT_EQ(batches, (std::vector<std::string>{"We should talk"}));
}

TEST_F(SpeechBatchingTest, BothBuffersKeepTheNewestThousandTexts) {
    listen();
    for (int i = 1; i <= 1001; ++i) {
        task().deliverFinal("note " + std::to_string(10000 + i), {0.9f});
    }
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("⚠️ [SPEECH BUFFER] Trimming transcriptBuffer from 1001 to 1000"));
    EXPECT_TRUE(log.contains("⚠️ [COACHING BUFFER] Trimming coachingBuffer from 1001 to 1000"));
    EXPECT_TRUE(batches.empty());

    loop.advance(seconds(0.4));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].rfind("Note 10002 note 10003 ", 0), 0u);
    EXPECT_EQ(Text::words(batches[0]).size(), 2000u);
}

// The batch tick runs only while text waits for it: through a call it would otherwise wake the
// main thread and a worker for an empty buffer 2.5 times a second.
TEST_F(SpeechBatchingTest, TheBatchTickRunsOnlyWhileTextWaits) {
    listen();
    log.clear();
    loop.advance(seconds(1.0));
    const size_t ran = loop.tasksRun();
    loop.advance(seconds(4.0));
    EXPECT_EQ(loop.tasksRun(), ran);
    EXPECT_TRUE(batches.empty());
    EXPECT_FALSE(log.contains("Processed batch"));

    finalResult("okay the price");  // leaves at once: the last batch is long past
    finalResult("works for us");    // within 0.2 s of it: waits for the tick
    EXPECT_EQ(batches, (std::vector<std::string>{"Okay the price"}));
    loop.advance(seconds(0.4));
    EXPECT_EQ(batches, (std::vector<std::string>{"Okay the price", "Works for us"}));
    loop.advance(seconds(4.0));  // the silence and the pause after the finals
    const size_t settled = loop.tasksRun();
    loop.advance(seconds(4.0));
    EXPECT_EQ(loop.tasksRun(), settled);
    EXPECT_EQ(batches.size(), 2u);
}

TEST_F(SpeechBatchingTest, WithoutCoachingNoPauseTimerRuns) {
    auto& manager = makeManager();
    manager.startContinuousMonitoring();
    manager.disableContextFirstCoaching();
    loop.runUntilIdle();
    partialResult("what about the price");
    loop.advance(seconds(10));
    EXPECT_FALSE(log.contains("3-second pause detected"));
    EXPECT_TRUE(coaching.analyses().empty());
}

TEST_F(SpeechBatchingTest, TheApplicationsBatchHandlerQueriesAndStoresNothingAgain) {
    auto& manager = makeManager();
    manager.processTranscriptBatch("Where do we stand");
    loop.runUntilIdle();
    EXPECT_EQ(memory.queries(), (std::vector<std::string>{"Where do we stand|5"}));
    EXPECT_TRUE(memory.segments().empty());
    EXPECT_TRUE(
        log.contains("📝 [2-PIPELINE] Segments processed locally - actions deferred to UI request"));
    EXPECT_TRUE(log.contains(
        "🎯 [2-PIPELINE] Speech processing complete - actions handled by coordinated pipeline"));

    // Each utterance of a batch is in the memory already, under its speaker.
    manager.enableContextFirstCoaching();
    manager.processTranscriptBatch("Where do we stand");
    loop.runUntilIdle();
    EXPECT_TRUE(memory.segments().empty());
}

}  // namespace
}  // namespace velko::test
