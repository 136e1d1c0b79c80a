/*
 * Drives the speech manager fixture with scripted partial and final recognition results and checks
 * what each result changes: the published transcript, the speaker transcript, the quality gate's
 * counters and thresholds, memory segments, coaching topics and the debug log. A session is
 * started either with listen(), which is continuous with coaching, or with makeManager() plus
 * startRecognition(false), which is single shot. Each test clears the log, feeds results, then
 * advances the manual loop's clock to fire silence and stop timers. The gate adapts only after
 * enough time has passed, so the tests advance 31 s before expecting new thresholds.
 */
#include <functional>

#include "SpeechManagerFixture.h"

namespace velko::test {
namespace {

class SpeechResultsTest : public SpeechManagerTest {};

TEST_F(SpeechResultsTest, AcceptedTextIsPublishedAndFinalsJoinTheSpeakerTranscript) {
    auto& manager = listen();
    log.clear();
    // A partial given no confidence list is logged at 0.50 and passes. It updates
    // currentTranscript but never joins the speaker transcript.
    partialResult("the price seems");
    EXPECT_EQ(manager.currentTranscript().get(), "the price seems");
    EXPECT_TRUE(speakers.localSpeech().empty());
    EXPECT_EQ(
        log.lines().front(),
        "🗣️ [SPEECH DEBUG] Transcript (partial): 'the price seems' (confidence: 0.50) ✅");

    log.clear();
    // A final's confidence is the mean of its per-segment values: (0.9 + 0.7 + 0.8 + 0.6) / 4 =
    // 0.75. That value is stored beside the text and logged.
    finalResult("the price seems high", {0.9f, 0.7f, 0.8f, 0.6f});
    EXPECT_EQ(manager.currentTranscript().get(), "the price seems high");
    ASSERT_EQ(speakers.localSpeech().size(), 1u);
    EXPECT_EQ(speakers.localSpeech()[0].first, "the price seems high");
    EXPECT_FLOAT_EQ(speakers.localSpeech()[0].second, 0.75f);
    EXPECT_TRUE(
        log.contains("🗣️ [SPEECH DEBUG] Transcript (FINAL): 'the price seems high' "
                     "(confidence: 0.75) ✅"));
    EXPECT_TRUE(
        log.contains("🚀 [SPEECH DEBUG] Processing final transcript: 'the price seems high'"));
    // In continuous mode a final leaves recognition running instead of ending the session.
    EXPECT_TRUE(log.contains("🔄 [SPEECH DEBUG] Continuous mode: keeping recognition active"));
}

TEST_F(SpeechResultsTest, RejectedTextIsLoggedAndChangesOnlyTheCounters) {
    auto& manager = listen();
    log.clear();
    // Three rejected results: "um" as a partial at 0.30, "ok go" as a final at (0.1 + 0.2) / 2 =
    // 0.15, and an empty final. Each counts as an attempt and none as a success.
    partialResult("um");
    finalResult("ok go", {0.1f, 0.2f});
    finalResult("", {});
    EXPECT_EQ(manager.currentTranscript().get(), "");
    EXPECT_TRUE(speakers.localSpeech().empty());
    EXPECT_EQ(manager.qualityGate().totalRecognitionAttempts(), 3);
    EXPECT_EQ(manager.qualityGate().successfulRecognitions(), 0);
    // The order is exact: the low-confidence pattern line comes before each transcript line it
    // belongs to. The empty final, logged at 0.40, gets neither a pattern line nor a
    // short-transcript line.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "❌ [ADAPTIVE] Low confidence failure pattern detected",
                  "🗣️ [SPEECH DEBUG] Transcript (partial): 'um' (confidence: 0.30) ❌",
                  "🔍 [SPEECH DEBUG] Short transcript ignored: 'um' (length: 2)",
                  "❌ [ADAPTIVE] Low confidence failure pattern detected",
                  "🗣️ [SPEECH DEBUG] Transcript (FINAL): 'ok go' (confidence: 0.15) ❌",
                  "🔍 [SPEECH DEBUG] Short transcript ignored: 'ok go' (length: 5)",
                  "🗣️ [SPEECH DEBUG] Transcript (FINAL): '' (confidence: 0.40) ❌",
              }));
    // The task ends without delivering any result, and the manager reports that only once the loop
    // runs.
    task().deliverNothing();
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("⚠️ [SPEECH DEBUG] No result received"));
}

TEST_F(SpeechResultsTest, AShortFinalThatPassesStartsNoSilenceTimer) {
    auto& manager = listen();
    // Moving past 31 s lets the gate adapt, and ten clear finals then lower its adaptive minimum
    // length to 2.
    loop.advance(seconds(31));
    for (int i = 0; i < 10; ++i) finalResult("a clear sentence");
    ASSERT_EQ(manager.qualityGate().adaptiveMinimumLength(), 2);
    loop.advance(seconds(2));  // the last sentence's silence passes
    log.clear();

    // "ok" has length 2, so it now meets the minimum and is accepted. Five seconds later neither
    // the silence line nor the final-processing line has appeared.
    finalResult("ok");
    EXPECT_EQ(manager.currentTranscript().get(), "ok");
    EXPECT_EQ(speakers.localSpeech().back().first, "ok");
    loop.advance(seconds(5));
    EXPECT_FALSE(log.contains("Silence detected"));
    EXPECT_FALSE(log.contains("Processing final transcript"));
}

// Single shot: a sentence ending in a question mark schedules a stop 0.5 s later. At 0.49 s
// recognition is still running; at 0.50 s it has stopped.
TEST_F(SpeechResultsTest, SingleShotStopsHalfASecondAfterASentenceEnd) {
    auto& manager = makeManager();
    manager.startRecognition(false);
    loop.runUntilIdle();
    partialResult("what do you think?");
    // The partial is sent as a batch at once, with its first letter capitalised.
    EXPECT_EQ(batches, (std::vector<std::string>{"What do you think?"}));
    loop.advance(seconds(0.49));
    EXPECT_TRUE(manager.isRecognizing().get());
    loop.advance(seconds(0.01));
    EXPECT_FALSE(manager.isRecognizing().get());
    EXPECT_TRUE(log.contains("SpeechToTextManager: Stopped speech recognition"));
}

// The partial results of an utterance are its drafts: the utterance reaches the memory once,
// with its final text, under the side that said it.
TEST_F(SpeechResultsTest, WithCoachingEachUtteranceIsStoredOnceUnderItsSpeaker) {
    // Lets the speaker fake take part in storing, which the speaker-aware log line checks.
    speakers.emitsSegments = true;
    listen();
    speakers.setSpeakerName("Dana");
    log.clear();
    partialResult("so we can't");
    partialResult("  so we can't   setup");
    // Partials are drafts: none of them reaches memory, however many arrive.
    EXPECT_TRUE(memory.segments().empty());
    finalResult("  so we can't   setup the api", {0.9f});
    ASSERT_EQ(memory.segments().size(), 1u);
    // The stored text is normalised: outer spaces trimmed, inner runs collapsed, the leading "so"
    // dropped, "setup" corrected to "set up" and the first letter capitalised. The speaker is
    // "You", the local side, even though the speaker name was set to Dana.
    EXPECT_EQ(memory.segments()[0].text, "We can't set up the api");
    EXPECT_EQ(memory.segments()[0].speaker, "You");
    EXPECT_EQ(coaching.topicTexts(), (std::vector<std::string>{"We can't set up the api"}));
    // The consolidation log shows the raw text before normalising, followed by "...".
    EXPECT_TRUE(
        log.contains("🔧 [SPEECH FIX] Sending individual transcript to consolidation: '"
                     "  so we can't   setup the api...'"));
    EXPECT_TRUE(
        log.contains("🎯 [SPEAKER-AWARE] Storing with identified speaker: 'You' (ID: local)"));

    loop.advance(seconds(2.0));  // the silence stores nothing more
    EXPECT_EQ(memory.segments().size(), 1u);
    partialResult("another thing");
    loop.advance(seconds(2.0));  // never finished: the silence rescues it, once
    ASSERT_EQ(memory.segments().size(), 2u);
    EXPECT_EQ(memory.segments()[1].text, "Another thing");
}

// The gate's thresholds follow how well the leaving user's call was recognised: when they leave
// it starts over, and goes on as a gate made at that moment would.
TEST_F(SpeechResultsTest, WhenTheUserLeavesTheQualityGateStartsOverAsANewOne) {
    // One way of using a call that moves the gate away from 3, the minimum length an unadapted
    // gate has here.
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const std::vector<Case> cases{
        {"a clear call tightens it",
         [&] {
             for (int i = 0; i < 10; ++i) finalResult("a clear sentence");
         }},
        {"a noisy call loosens it",
         [&] {
             for (int i = 0; i < 10; ++i) partialResult("um");
         }},
    };
    // Compares the four values the gate exposes against a gate built from scratch.
    const auto same = [](const QualityGate& gate, const QualityGate& fresh) {
        EXPECT_EQ(gate.adaptiveConfidenceThreshold(), fresh.adaptiveConfidenceThreshold());
        EXPECT_EQ(gate.adaptiveMinimumLength(), fresh.adaptiveMinimumLength());
        EXPECT_EQ(gate.totalRecognitionAttempts(), fresh.totalRecognitionAttempts());
        EXPECT_EQ(gate.successfulRecognitions(), fresh.successfulRecognitions());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& manager = listen();
        loop.advance(seconds(31));
        c.call();
        ASSERT_NE(manager.qualityGate().adaptiveMinimumLength(), 3) << "the call adapted it";

        // stopAndDiscard stands for the user leaving. After the loop runs, the manager's gate must
        // equal a new QualityGate on the same clock.
        manager.stopAndDiscard();
        loop.runUntilIdle();
        QualityGate fresh(loop.clock());
        same(manager.qualityGate(), fresh);

        // The next user's first results, within 30 s of the gate's new start.
        listen();
        // Each result is mirrored on fresh through passes(text, true, 0.9f). Both gates are within
        // their first 30 s, so neither adapts and every counter must still match.
        for (int i = 0; i < 10; ++i) {
            finalResult("a clear sentence");
            fresh.passes("a clear sentence", true, 0.9f);
        }
        same(manager.qualityGate(), fresh);
        manager.stopAndDiscard();
    }
}

// Single shot starts without coaching, so even an accepted partial stores nothing and raises no
// topic.
TEST_F(SpeechResultsTest, WithoutCoachingNothingIsStored) {
    auto& manager = makeManager();
    manager.startRecognition(false);
    loop.runUntilIdle();
    partialResult("the price seems high");
    EXPECT_TRUE(memory.segments().empty());
    EXPECT_TRUE(coaching.topicTexts().empty());
}

}  // namespace
}  // namespace velko::test
