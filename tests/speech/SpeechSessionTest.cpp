/*
 * Checks how a SpeechToTextManager session starts, stops, pauses and recovers, using scripted
 * recognizer providers, authorization answers, audio capture fakes, the error log and the tip
 * model. startFailure calls startContinuousMonitoring and returns the kind of SpeechToTextError it
 * throws, so a test can assert a failure kind in one expression. Changes in availability or
 * authorization reach the manager only after loop.runUntilIdle(). Timed checks, such as the 1 s
 * status line and the 30 s language check, run only when the manual loop's clock advances.
 */
#include "SpeechManagerFixture.h"
#include "speech/SpeechToTextError.h"

namespace velko::test {
namespace {

using Kind = SpeechToTextError::Kind;

Kind startFailure(SpeechToTextManager& manager) {
    try {
        manager.startContinuousMonitoring();
    } catch (const SpeechToTextError& error) {
        return error.kind();
    }
    // Reaching here means the start returned normally. Throwing logic_error fails the test instead
    // of yielding a kind.
    throw std::logic_error("the start did not fail");
}

class SpeechSessionTest : public SpeechManagerTest {};

TEST_F(SpeechSessionTest, ListenRunsOneContinuousSessionWithCoaching) {
    auto& manager = makeManager();
    // The recognizer is set up while the manager is built, before any listen.
    EXPECT_TRUE(log.contains("🎤 [SPEECH] Speech recognizer initialized for locale: en-US"));
    EXPECT_TRUE(manager.isAvailable().get());
    log.clear();

    listen();
    EXPECT_TRUE(manager.isRecognizing().get());
    EXPECT_TRUE(manager.isContinuousMode().get());
    EXPECT_TRUE(manager.isCoachingModeEnabled());
    EXPECT_TRUE(manager.isCoachingActive().get());
    // A session owns exactly one recognition task and one meeting audio capture.
    EXPECT_EQ(taskCount(), 1u);
    EXPECT_EQ(audio.captures().size(), 1u);
    EXPECT_EQ(manager.audioInput().get(), SpeechToTextManager::AudioInput::meetingAudio);
    // The full start sequence in order: cleanup of earlier state, recognizer setup, audio setup,
    // request, task, then the coaching steps, and last the audio capture status.
    const std::vector<std::string> expectedStart{
        "🔄 [SPEECH] Starting continuous conversation monitoring",
        "✅ [SPEECH] Starting continuous mode (permissions assumed granted)",
        "🔍 [SPEECH DEBUG] Starting macOS speech recognition with permissions verified",
        "🧹 [SPEECH DEBUG] Cleaning up previous recognition state",
        "✅ [SPEECH DEBUG] Recognition cleanup complete",
        "🎯 [SPEECH DEBUG] Setting up single-recognizer speaker-aware speech recognition...",
        "✅ [SPEECH DEBUG] Single-recognizer speaker-aware processing started",
        "🔍 [SPEECH DEBUG] Setting up audio engine for macOS...",
        "🎯 [SPEECH DEBUG] Setting up dual-recognizer speaker-aware audio capture...",
        "🔍 [SPEECH DEBUG] Setting up recognition request...",
        "🔍 [SPEECH DEBUG] Recognizer available: true",
        "🔍 [SPEECH DEBUG] Locale: en-US",
        "🔍 [SPEECH DEBUG] Supports on-device: true",
        "✅ [SPEECH DEBUG] Recognition request configured",
        "🔍 [SPEECH DEBUG] Starting recognition task...",
        "✅ [SPEECH DEBUG] Recognition task started",
        "🔄 [SPEECH] Enabling enhanced coaching mode with topic awareness",
        "🎯 [SPEECH CHROMADB] Enabling context-first coaching with ChromaDB",
        "✅ [SPEECH CHROMADB] Context-first coaching enabled",
        "✅ [SPEECH] Topic extraction re-enabled with improved throttling",
        "🏷️ [SPEECH] Topic-aware coaching enabled",
        "🔄 [SPEECH DEBUG] Coaching mode enabled",
        "✅ [SPEECH DEBUG] macOS speech recognition started",
        "✅ [SPEECH] Continuous monitoring active - will process multiple speakers",
        "✅ [SPEECH DEBUG] Dual-recognizer speaker-aware audio enabled",
        "🎯 [SPEECH] Audio Capture Status: 🎯 Capturing with speaker identification: You vs "
        "Participants",
    };
    EXPECT_EQ(log.lines(), expectedStart);

    log.clear();
    // The status line repeats every second: nothing at 0.99 s, exactly one line at 1.00 s.
    loop.advance(seconds(0.99));
    EXPECT_TRUE(log.lines().empty());
    loop.advance(seconds(0.01));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"🎯 [SPEECH] Audio Capture Status: 🎯 Capturing with speaker "
                                        "identification: You vs Participants"}));
}

TEST_F(SpeechSessionTest, ListenWithoutPermissionAsksThrowsAndWarns) {
    struct Case {
        SpeechAuthorizationStatus answer;
        std::string line;
        std::optional<std::string> tip;
    };
    // Every case starts as notDetermined and scripts the answer given at the prompt. Only denied
    // and restricted produce a tip.
    const std::vector<Case> cases{
        {SpeechAuthorizationStatus::notDetermined,
         "SpeechToTextManager: Speech recognition not determined", std::nullopt},
        {SpeechAuthorizationStatus::denied, "SpeechToTextManager: Speech recognition denied",
         "Speech recognition permission is needed for real-time conversation analysis."},
        {SpeechAuthorizationStatus::restricted,
         "SpeechToTextManager: Speech recognition restricted",
         "Speech recognition is restricted on this device."},
    };
    for (const auto& c : cases) {
        tips.tips.clear();
        recognizers.setAuthorizationStatus(SpeechAuthorizationStatus::notDetermined);
        recognizers.setAnswerToRequest(c.answer);
        auto& manager = makeManager();
        EXPECT_FALSE(manager.isAvailable().get());
        log.clear();
        // The start throws permissionDenied at once. The answer's log line and any tip arrive only
        // after the loop runs.
        EXPECT_EQ(startFailure(manager), Kind::permissionDenied);
        EXPECT_TRUE(log.contains("❌ [SPEECH DEBUG] Speech recognition not authorized"));
        loop.runUntilIdle();
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_FALSE(manager.isRecognizing().get());
        EXPECT_EQ(taskCount(), 0u);
        ASSERT_EQ(tips.tips.size(), c.tip ? 1u : 0u);
        if (c.tip) {
            EXPECT_EQ(tips.tips[0].text, *c.tip);
            EXPECT_EQ(tips.tips[0].type, TipModel::TipType::warning);
            // Permission warnings are shown at a maximum width of 480.
            EXPECT_EQ(tips.tips[0].maxWidth, 480);
        }
    }
}

// Even a prompt answered with authorized cannot save the first start, which still throws. Once the
// loop runs the manager is available, and the next listen starts without a second request.
TEST_F(SpeechSessionTest, PermissionGrantedAtThePromptLetsTheNextListenStart) {
    recognizers.setAuthorizationStatus(SpeechAuthorizationStatus::notDetermined);
    recognizers.setAnswerToRequest(SpeechAuthorizationStatus::authorized);
    auto& manager = makeManager();
    EXPECT_EQ(startFailure(manager), Kind::permissionDenied);
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("SpeechToTextManager: Speech recognition authorized"));
    EXPECT_TRUE(manager.isAvailable().get());
    listen();
    EXPECT_TRUE(manager.isRecognizing().get());
    EXPECT_EQ(recognizers.authorizationRequestCount(), 1);
}

// A second start while recognising only logs a warning: no new task and no new capture.
TEST_F(SpeechSessionTest, ListenTwiceChangesNothing) {
    auto& manager = listen();
    log.clear();
    manager.startContinuousMonitoring();
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("⚠️ [SPEECH DEBUG] Already recognizing"));
    EXPECT_EQ(taskCount(), 1u);
    EXPECT_EQ(audio.captures().size(), 1u);
}

// Stopping cancels and ends the task and stops the capture once, but leaves coaching mode on.
// Listening again builds a new task and a new capture.
TEST_F(SpeechSessionTest, ListenStopListenBuildsAFreshSession) {
    auto& manager = listen();
    manager.stopContinuousMonitoring();
    loop.runUntilIdle();
    EXPECT_FALSE(manager.isRecognizing().get());
    EXPECT_FALSE(manager.isContinuousMode().get());
    EXPECT_TRUE(manager.isCoachingModeEnabled());  // Stop leaves coaching on
    EXPECT_TRUE(english->tasks()[0]->isCancelled());
    EXPECT_TRUE(english->tasks()[0]->isEnded());
    EXPECT_EQ(audio.captures()[0]->stopCount(), 1);
    EXPECT_TRUE(log.contains(
        "🧹 [SPEECH DEBUG] Stopped meeting audio capture and speaker-aware recognition"));
    EXPECT_TRUE(log.contains("✅ [SPEECH] Continuous monitoring stopped"));

    listen();
    EXPECT_TRUE(manager.isRecognizing().get());
    EXPECT_EQ(taskCount(), 2u);
    EXPECT_EQ(audio.captures().size(), 2u);
    EXPECT_TRUE(audio.latest()->isCapturing());
}

// Pausing cancels the task while isRecognizing stays true. Resuming adds exactly one task and one
// capture, and the first capture is stopped once.
TEST_F(SpeechSessionTest, PauseLetsTheTaskGoAndResumeStartsExactlyOneNewSession) {
    auto& manager = listen();
    log.clear();
    manager.pauseContinuousMode();
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("⏸️ [SPEECH] Pausing continuous mode"));
    EXPECT_TRUE(manager.isRecognizing().get());
    EXPECT_TRUE(english->tasks()[0]->isCancelled());
    EXPECT_TRUE(audio.latest()->isCapturing());  // meeting audio runs on through a pause

    manager.resumeContinuousMode();
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("▶️ [SPEECH] Resuming continuous mode"));
    EXPECT_EQ(taskCount(), 2u);
    EXPECT_EQ(audio.captures().size(), 2u);
    EXPECT_EQ(audio.captures()[0]->stopCount(), 1);
}

// Outside continuous mode, pause and resume log nothing and leave the task alone.
TEST_F(SpeechSessionTest, PauseAndResumeDoNothingOutsideContinuousMode) {
    auto& manager = makeManager();
    manager.startRecognition(false);
    loop.runUntilIdle();
    log.clear();
    manager.pauseContinuousMode();
    manager.resumeContinuousMode();
    loop.runUntilIdle();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(english->tasks()[0]->isCancelled());
    EXPECT_EQ(taskCount(), 1u);
}

// Losing the recognizer stops recognition, clears availability and turns coaching mode off. A
// start then throws notAvailable.
TEST_F(SpeechSessionTest, RecognizerBecomingUnavailableStopsRecognitionUntilItIsBack) {
    auto& manager = listen();
    english->setAvailable(false);
    loop.runUntilIdle();
    EXPECT_FALSE(manager.isRecognizing().get());
    EXPECT_FALSE(manager.isAvailable().get());
    EXPECT_FALSE(manager.isCoachingModeEnabled());
    EXPECT_TRUE(log.contains("SpeechToTextManager: Stopped speech recognition"));
    EXPECT_EQ(startFailure(manager), Kind::notAvailable);
    EXPECT_TRUE(log.contains("❌ [SPEECH DEBUG] Speech recognizer not available"));

    english->setAvailable(true);
    loop.runUntilIdle();
    EXPECT_FALSE(manager.isRecognizing().get());  // nothing restarts by itself
    listen();
    EXPECT_TRUE(manager.isRecognizing().get());
}

// A speech model that is missing or damaged is the user's to fix: an error tip names the folder,
// whether Listen finds it so or the model fails while listening; never a permission warning.
TEST_F(SpeechSessionTest, AnUnusableSpeechModelIsAnErrorTipNamingItsFolder) {
    const std::string damaged =
        "The speech model in /srv/model is damaged: its files cannot be "
        "loaded";
    auto& manager = listen();
    // The reason is set before availability drops, so the error report carries it.
    english->setUnavailableReason(damaged);
    english->setAvailable(false);
    loop.runUntilIdle();
    EXPECT_FALSE(manager.isRecognizing().get());
    // One error with severity error and code 2002. The tip text starts with the reason followed by
    // a blank line.
    ASSERT_EQ(errors.recentErrors().size(), 1u);
    EXPECT_EQ(errors.recentErrors()[0].message, damaged);
    EXPECT_EQ(errors.recentErrors()[0].severity, ErrorSeverity::error);
    EXPECT_EQ(errors.recentErrors()[0].code, 2002);
    ASSERT_EQ(tips.tips.size(), 1u);
    EXPECT_TRUE(tips.tips[0].text.starts_with(damaged + "\n\n"));

    // A missing folder also withholds the permission: the folder is what gets reported.
    const std::string missing = "The speech model folder /srv/model is missing";
    english->setUnavailableReason(missing);
    // Restricted authorization is set here, yet the start reports notAvailable and the restricted
    // permission line never appears.
    recognizers.setAuthorizationStatus(SpeechAuthorizationStatus::restricted);
    EXPECT_EQ(startFailure(manager), Kind::notAvailable);
    loop.runUntilIdle();
    ASSERT_EQ(errors.recentErrors().size(), 2u);
    // The newest error comes first in recentErrors().
    EXPECT_EQ(errors.recentErrors()[0].message, missing);
    EXPECT_FALSE(log.contains("Speech recognition restricted"));
    EXPECT_EQ(tips.tips.size(), 2u);
}

TEST_F(SpeechSessionTest, WithoutAnyRecognizerEveryStartThrowsNotAvailable) {
    // A provider with no recognizers: construction logs the failure, and every start throws
    // notAvailable.
    ScriptedSpeechRecognizerProvider empty;
    speechManager = std::make_unique<AssembledSpeechManager>(
        SpeechManagerPeers{loop, pool, empty, audio, errors, tips, memory, speakers, coaching});
    EXPECT_TRUE(log.contains("❌ [SPEECH] Failed to initialize any speech recognizer"));
    EXPECT_FALSE(speechManager->isAvailable().get());
    EXPECT_EQ(startFailure(*speechManager), Kind::notAvailable);
}

// The model arrives while the app runs: nothing announces it, the 30-second check finds it.
TEST_F(SpeechSessionTest, UsEnglishArrivingLaterIsPickedUpByTheThirtySecondCheck) {
    english->setAvailable(false);
    auto& manager = makeManager();
    EXPECT_FALSE(manager.isAvailable().get());
    // Availability returns without announcement, so only the periodic check can find it: at 29.9 s
    // a start still fails, and at 30.0 s the switch is logged.
    english->setAvailable(true, false);

    loop.advance(seconds(29.9));
    EXPECT_EQ(startFailure(manager), Kind::notAvailable);
    log.clear();
    loop.advance(seconds(0.1));
    EXPECT_TRUE(log.contains(
        "✅ [SPEECH] English language pack downloaded! Switching to English recognition."));
    EXPECT_TRUE(manager.isAvailable().get());
    listen();
    EXPECT_TRUE(manager.isRecognizing().get());

    log.clear();
    // Once the switch has happened, another 30 s brings no further switch line.
    loop.advance(seconds(30));
    EXPECT_FALSE(log.contains("English language pack downloaded"));  // the check has ended
}

TEST_F(SpeechSessionTest, TheEnglishSwitchRestartsARunningSessionWithoutCoaching) {
    english->setAvailable(false);
    auto& manager = makeManager();
    // When availability is announced, listen works before the check runs. The check's switch at 30
    // s still restarts the running session: a second task, the first one cancelled, and coaching
    // mode off.
    english->setAvailable(true);  // announced: recognition works before the check runs
    loop.runUntilIdle();
    listen();
    ASSERT_TRUE(manager.isCoachingModeEnabled());

    loop.advance(seconds(30));
    EXPECT_TRUE(manager.isRecognizing().get());
    EXPECT_FALSE(manager.isCoachingModeEnabled());
    EXPECT_EQ(taskCount(), 2u);
    EXPECT_TRUE(english->tasks()[0]->isCancelled());
}

}  // namespace
}  // namespace velko::test
