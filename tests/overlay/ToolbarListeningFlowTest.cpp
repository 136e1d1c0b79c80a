/*
 * Runs ToolbarListeningFlow over the speech manager built by SpeechManagerTest, a real
 * AudioMonitor on that manager's microphone, a scripted permission and fake sessions. Listen
 * checks sign-in and permission, then starts the monitor, continuous speech and a session, and it
 * tells the overlay through notifications. A PostLog turns these into strings. While listening,
 * transcript batches go to the flow and are posted on the next turn; otherwise they return to the
 * speech manager's own processing, seen as memory queries. Tests drive the loop's clock and feed
 * microphone buffers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/Json.h"

#include "OverlayFakes.h"
#include "accounts/AuthenticationState.h"
#include "app/SpeechListening.h"
#include "overlay/OverlayNotifications.h"
#include "overlay/ToolbarListeningFlow.h"
#include "speech/AudioMonitor.h"
#include "speech/SpeechManagerFixture.h"
#include "support/PostLog.h"

using namespace std::chrono_literals;

namespace velko::test {
namespace {

namespace fs = std::filesystem;

// status() reports current, while request() only stores the completion, so a test decides when and
// on which thread the answer arrives; openSettings counts its calls.
class ScriptedPermission final : public MicrophonePermission {
public:
    Status status() const override { return current; }
    void request(std::function<void(bool)> completion) override { pending = std::move(completion); }
    void openSettings() override { ++settingsOpened; }
    Status current = Status::authorized;
    std::function<void(bool)> pending;
    int settingsOpened = 0;
};

// Discards every sample: the monitor needs a pipeline sink, but no test here checks what reaches
// it.
class NoSamples final : public AudioSampleSink {
public:
    void appendAudioSample(const AudioSample&) override {}
};

// Hands the monitor the same two device names on every call.
class Devices final : public AudioDeviceDirectory {
public:
    std::vector<std::string> deviceNames() override { return {"speakers", "virtualmic"}; }
};

// The toolbar over a real speech manager and microphone monitor on test audio sources.
class ToolbarListeningFlowTest : public SpeechManagerTest {
protected:
    // Built in dependency order: first the speech manager, then the monitor on that manager's own
    // microphone capture, then the listening wrapper over both, then the flow.
    ToolbarListeningFlowTest() {
        makeManager();
        monitor = std::make_unique<AudioMonitor>(
            AudioMonitor::Dependencies{loop, pool, audio, devices, defaults, errors, pipeline,
                                       speechManager->capture.microphone()});
        listeningSpeech = std::make_unique<SpeechListening>(*monitor, *speechManager);
        // After this the speech manager's batch callback is routed through the flow, with
        // processTranscriptBatch as the place batches go when the toolbar does not take them.
        flow = std::make_unique<ToolbarListeningFlow>(ToolbarListeningFlow::Dependencies{
            loop, notifications, defaults, authState, microphone, *listeningSpeech, sessions});
        // As the composition root wires it.
        speechManager->onTranscriptBatch = flow->transcriptBatchHandler(
            [this](const std::string& batch) { speechManager->processTranscriptBatch(batch); });
        // Recorded through describeSource, so Listen's log holds both "ShowSmartPanel
        // source=microphone" and a bare "ShowSmartPanel".
        recorded.record(panel_notifications::showSmartPanel, describeSource);
        // These channels are recorded by name alone.
        for (const auto& channel :
             {panel_notifications::microphoneRecordingStarted,
              overlay_notifications::startConversationSession,
              panel_notifications::microphoneRecordingStopped, panel_notifications::hideSmartPanel,
              overlay_notifications::stopConversationAnalysis,
              overlay_notifications::listeningResumed}) {
            recorded.record(channel);
        }
        // The text is logged in quotes, so a whitespace-only batch shows as "SpeechDetected '
        // '".
        recorded.record<std::string>(overlay_notifications::speechDetected,
                                     [](const std::string& text) { return " '" + text + "'"; });
    }
    // Torn down in reverse order of building, each before what it refers to; the store is then
    // flushed before its folder is removed.
    ~ToolbarListeningFlowTest() override {
        flow.reset();
        listeningSpeech.reset();
        monitor.reset();
        speechManager.reset();
        defaults.flush();  // the store saves on its own thread
        fs::remove_all(folder);
    }

    // mkdtemp rewrites the XXXXXX in the mutable buffer and creates a unique directory for this
    // test's settings.
    static fs::path makeFolder() {
        std::string pattern = (fs::temp_directory_path() / "velko-toolbar-XXXXXX").string();
        return ::mkdtemp(pattern.data());
    }

    // Listen's work continues on later turns, so the loop is drained before any check.
    void pressListen() {
        flow->toggleListening();
        loop.runUntilIdle();
    }

    // A buffer of the microphone at `amplitude`, to every capture that records.
    void hear(int16_t amplitude) {
        // 1024 equal samples go to the first stream of each capture that is recording; tests use 3
        // for a quiet room and 8000 for someone speaking.
        const std::vector<int16_t> samples(1024, amplitude);
        for (const auto& capture : audio.captures()) {
            if (capture->isCapturing()) capture->deliver(capture->streams().front(), 0, samples);
        }
        loop.runUntilIdle();
    }

    // Declared first so it exists before defaults opens settings.json inside it.
    fs::path folder = makeFolder();
    NotificationCenter notifications;
    UserDefaults defaults{folder / "settings.json", loop.clock()};
    // Starts signed in, so Listen is allowed unless a test changes this.
    Published<AuthenticationState> authState{AuthenticationState::authenticated(someone()), loop};
    ScriptedPermission microphone;
    FakeSessions sessions;
    Devices devices;
    NoSamples pipeline;
    std::unique_ptr<AudioMonitor> monitor;
    std::unique_ptr<SpeechListening> listeningSpeech;
    std::unique_ptr<ToolbarListeningFlow> flow;
    PostLog recorded{notifications};
    // An alias, so tests can read and clear the recorded strings directly.
    std::vector<std::string>& posted = recorded.posted;
};

TEST_F(ToolbarListeningFlowTest, ListenStartsMonitorSpeechAndSessionAndTellsTheOverlayInOrder) {
    pressListen();
    EXPECT_EQ(posted, (std::vector<std::string>{"ShowSmartPanel source=microphone",
                                                "MicrophoneRecordingStarted", "ShowSmartPanel",
                                                "StartConversationSession"}));
    // Listen starts the monitor by hand, turns on continuous speech and opens one session. Only
    // one capture exists because the monitor shares the recogniser's microphone.
    EXPECT_TRUE(flow->isRecording().get());
    EXPECT_TRUE(monitor->isManuallyStarted());
    EXPECT_TRUE(speechManager->isContinuousMode().get());
    EXPECT_EQ(audio.captures().size(), 1U)
        << "the monitor follows the microphone that speech recognition records";
    EXPECT_EQ(sessions.starts, 1);
    EXPECT_TRUE(log.contains("✅ Continuous listening flow started successfully"));
}

TEST_F(ToolbarListeningFlowTest, BatchesWhileListeningBecomeSpeechDetectedOnTheNextTurn) {
    // Before Listen the batch is handled by the speech manager, which records one memory query,
    // "before listen|5".
    speechManager->onTranscriptBatch("before listen");
    loop.runUntilIdle();
    EXPECT_TRUE(posted.empty()) << "the speech manager's own processing until Listen";
    EXPECT_EQ(memory.queries(), std::vector<std::string>{"before listen|5"});
    pressListen();
    posted.clear();
    // The empty batch is dropped, but the whitespace-only one is still posted, and nothing is
    // posted until the loop runs.
    speechManager->onTranscriptBatch("");
    speechManager->onTranscriptBatch("   ");
    speechManager->onTranscriptBatch("the price is high");
    EXPECT_TRUE(posted.empty()) << "posted asynchronously";
    loop.runUntilIdle();
    EXPECT_EQ(posted, (std::vector<std::string>{"SpeechDetected '   '",
                                                "SpeechDetected 'the price is high'"}));
    EXPECT_TRUE(log.contains("📝 [SPEECH] Detected text: 'the price is high'"));
    // Only text that is not empty reaches the detected-text log line.
    EXPECT_FALSE(log.contains("📝 [SPEECH] Detected text: ''"));

    // The toolbar shown again during the call (the visibility hot key pressed twice) keeps the
    // call's words; shown once the call is over, it hands batches back.
    struct Case {
        const char* what;
        std::function<void()> before;
        bool toToolbar;
    };
    const std::vector<Case> cases{
        {"shown again while listening", [] {}, true},
        {"shown again while paused", [&] { flow->pauseListening(); }, true},
        {"shown after Done", [&] { flow->finishListening(); }, false},
    };
    // setupTranscriptBatchHandler reinstalls the routing as the toolbar does when shown. It keeps
    // batches while listening or paused, and after Done it hands them back, which adds exactly one
    // memory query.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        loop.runUntilIdle();
        posted.clear();
        const auto queried = memory.queries().size();
        flow->setupTranscriptBatchHandler();
        speechManager->onTranscriptBatch("budget");
        loop.runUntilIdle();
        EXPECT_EQ(posted, c.toToolbar ? std::vector<std::string>{"SpeechDetected 'budget'"}
                                      : std::vector<std::string>{});
        EXPECT_EQ(memory.queries().size(), queried + (c.toToolbar ? 0 : 1));
    }
    EXPECT_EQ(memory.queries().back(), "budget|5") << "the speech manager's own processing again";
}

TEST_F(ToolbarListeningFlowTest, AFailedSpeechStartStopsEverythingAndStaysIdle) {
    // With recognition denied, the speech start fails after the monitor and session have begun, so
    // the flow undoes both. Stopped and hide follow started, and the session ends once.
    recognizers.setAuthorizationStatus(SpeechAuthorizationStatus::denied);
    pressListen();
    EXPECT_FALSE(flow->isRecording().get());
    EXPECT_FALSE(monitor->isManuallyStarted());
    EXPECT_EQ(posted, (std::vector<std::string>{"ShowSmartPanel source=microphone",
                                                "MicrophoneRecordingStarted",
                                                "MicrophoneRecordingStopped", "HideSmartPanel"}));
    EXPECT_EQ(sessions.ends, 1);
    EXPECT_FALSE(flow->isAudioTimerRunning()) << "nobody speaks: the bars run no timer";
}

// The speech model is first loaded after Listen has started, so a damaged one fails a moment
// later, as the recogniser does it: unavailable, then error 1 on the task. The toolbar leaves the
// listening state as for a failed start, and stays there through the recovery's retry.
TEST_F(ToolbarListeningFlowTest, AModelFailingAfterListenEndsTheToolbarsListening) {
    pressListen();
    ASSERT_TRUE(flow->isRecording().get());
    posted.clear();
    const std::string damaged =
        "The speech model in /srv/model is damaged: en-us/mdef is cut short (100000 of 2959172 "
        "bytes)";
    // The recogniser is marked unavailable with the damage text, then the running task fails with
    // error 1; the ten seconds cover the recovery's retry.
    english->setUnavailableReason(damaged);
    english->setAvailable(false);
    task().deliverError(1, damaged);
    loop.advance(10s);
    // Listening leaves every state, each bar rests at 0.1, and only stopped and hide are posted;
    // the error is shown once, with the recogniser's own text.
    EXPECT_FALSE(flow->isRecording().get());
    EXPECT_FALSE(flow->isPaused().get());
    EXPECT_FALSE(flow->isAudioTimerRunning());
    for (const double level : flow->audioLevels().get()) EXPECT_EQ(level, 0.1);
    EXPECT_FALSE(monitor->isManuallyStarted());
    EXPECT_FALSE(speechManager->isContinuousMode().get());
    EXPECT_EQ(posted, (std::vector<std::string>{"MicrophoneRecordingStopped", "HideSmartPanel"}));
    EXPECT_EQ(sessions.ends, 1);
    ASSERT_EQ(errors.recentErrors().size(), 1u);
    EXPECT_EQ(errors.recentErrors()[0].message, damaged);

    // The next Listen finds the model unusable at once and stays idle.
    pressListen();
    EXPECT_FALSE(flow->isRecording().get());
}

// Recognition that cannot go on ends listening as a failed Listen does, and says why once: its
// recovery gives up, or Resume cannot start it again. The restarts fail as with the real
// recogniser whose model folder went away during the call: it is unavailable, naming the folder,
// without announcing it. Once the folder is back, Listen starts anew.
TEST_F(ToolbarListeningFlowTest, RecognitionThatCannotGoOnEndsListeningAndTheNextListenStartsAnew) {
    // The busy service gives up after 35 s of retries and the audio error's restart after 2 s. A
    // givesUpAfter of 0 marks the Resume case, where the failure comes at once.
    const std::string missing = "The speech model folder /srv/model is missing";
    const std::string stopped = "Speech recognition stopped: " + missing;
    struct Case {
        const char* what;
        std::function<void()> fail;
        Duration givesUpAfter;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"the busy service's retries run out",
         [&] { task().deliverError(216, "Recognition service busy"); }, 35s, stopped},
        {"the restart after an audio system error fails",
         [&] { task().deliverError(2, "Speech decoding failed"); }, 2s, stopped},
        // As a Listen that finds the model gone.
        {"Resume finds the model gone",
         [&] {
             flow->resumeListening();
             loop.runUntilIdle();
         },
         0s, missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pressListen();
        ASSERT_TRUE(flow->isRecording().get());
        ASSERT_TRUE(speechManager->isRecognizing().get());
        // Only the Resume case pauses first, so that its own resumeListening is what meets the
        // missing model.
        if (c.givesUpAfter == 0s) flow->pauseListening();
        // Counts taken here let each case check that nothing restarts and that exactly one error
        // is added.
        const size_t tasksBefore = taskCount();
        const size_t errorsBefore = errors.recentErrors().size();
        posted.clear();
        english->setUnavailableReason(missing);
        english->setAvailable(false, false);
        c.fail();
        // Ten milliseconds before giving up, the flow must still be recording, so the teardown
        // waits for recovery to end instead of following the first error.
        if (c.givesUpAfter > 0s) {
            loop.advance(c.givesUpAfter - 10ms);
            EXPECT_TRUE(flow->isRecording().get()) << "recovery still tries";
            loop.advance(10ms);
        }
        loop.runUntilIdle();
        EXPECT_FALSE(speechManager->isRecognizing().get());
        EXPECT_FALSE(flow->isRecording().get());
        EXPECT_FALSE(flow->isPaused().get());
        EXPECT_FALSE(flow->isAudioTimerRunning());
        for (const double level : flow->audioLevels().get()) EXPECT_EQ(level, 0.1);
        EXPECT_FALSE(monitor->isManuallyStarted());
        EXPECT_EQ(std::count(posted.begin(), posted.end(), "MicrophoneRecordingStopped"), 1);
        EXPECT_EQ(posted.back(), "HideSmartPanel");
        ASSERT_EQ(errors.recentErrors().size(), errorsBefore + 1) << "the error shown once";
        // The newest error carries the prefix when recovery gave up, and the bare reason when
        // Resume failed.
        EXPECT_EQ(errors.recentErrors()[0].message, c.shown);
        loop.advance(60s);
        EXPECT_EQ(taskCount(), tasksBefore) << "nothing restarts after giving up";
        EXPECT_EQ(errors.recentErrors().size(), errorsBefore + 1);

        // With the model back, one Listen starts exactly one new task; Done then resets the flow
        // for the next case.
        english->setAvailable(true, false);
        pressListen();
        EXPECT_TRUE(flow->isRecording().get());
        EXPECT_TRUE(speechManager->isRecognizing().get());
        EXPECT_EQ(taskCount(), tasksBefore + 1);
        flow->finishListening();
        loop.runUntilIdle();
    }
}

TEST_F(ToolbarListeningFlowTest, SignedOutOrDeniedListenChangesNothing) {
    authState.set(AuthenticationState::unauthenticated());
    // Signed out, Listen is disabled, and pressing it only logs the block.
    EXPECT_FALSE(flow->isListenEnabled());
    pressListen();
    EXPECT_TRUE(log.contains("🚫 [SECURITY] Listen blocked: User not authenticated"));

    authState.set(AuthenticationState::authenticated(someone()));
    // Signed in but denied, Listen opens the system settings once and starts nothing.
    microphone.current = MicrophonePermission::Status::denied;
    pressListen();
    EXPECT_EQ(microphone.settingsOpened, 1);
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(monitor->isManuallyStarted());
}

TEST_F(ToolbarListeningFlowTest, AnOutstandingPermissionRequestSwallowsListen) {
    microphone.current = MicrophonePermission::Status::notDetermined;
    // While the permission is undetermined, Listen asks and the completion is left pending.
    pressListen();
    ASSERT_TRUE(microphone.pending);
    EXPECT_TRUE(flow->isRequestingPermission());
    // Even once authorised, a second Listen is ignored while the request is out.
    microphone.current = MicrophonePermission::Status::authorized;
    pressListen();
    EXPECT_TRUE(posted.empty());

    // An answer from another thread changes nothing until the loop runs it on the main thread. A
    // grant then logs that the app will restart and starts no recording.
    std::thread([answer = microphone.pending] { answer(true); }).join();
    EXPECT_TRUE(flow->isRequestingPermission()) << "the answer comes back to the main thread";
    loop.runUntilIdle();
    EXPECT_FALSE(flow->isRequestingPermission());
    EXPECT_TRUE(log.contains(
        "✅ [PERMISSION] Microphone permission granted - app will restart to continue"));
    EXPECT_FALSE(flow->isRecording().get());
}

TEST_F(ToolbarListeningFlowTest, PauseResumeAndDoneKeepOneTimerAndRestTheBars) {
    pressListen();
    // Three pause and resume pairs must still leave a single level timer.
    for (int i = 0; i < 3; ++i) {
        flow->pauseListening();
        flow->resumeListening();
    }
    loop.runUntilIdle();
    hear(8000);
    int changes = 0;
    auto counting = flow->audioLevels().stream().subscribe(
        [&](const ToolbarListeningFlow::AudioLevels&) { ++changes; });
    // Reset after subscribing, so that no call made while subscribing is counted.
    changes = 0;
    // 3 s at 0.3 s per tick gives 10 changes; a second timer would give more.
    loop.advance(3s);
    EXPECT_EQ(changes, 10) << "one timer of 0.3 s";
    flow->pauseListening();
    EXPECT_TRUE(flow->isPaused().get());
    EXPECT_FALSE(monitor->isManuallyStarted());
    // Four stops, one per pause: the three in the loop and this one.
    EXPECT_EQ(std::count(posted.begin(), posted.end(), "StopConversationAnalysis"), 4);
    // Each Resume tells the overlay that the call goes on.
    EXPECT_EQ(std::count(posted.begin(), posted.end(), "ListeningResumed"), 3);

    // While paused, every level stays within 0.1 to 1.0.
    loop.advance(3s);
    for (const double level : flow->audioLevels().get()) {
        EXPECT_GE(level, 0.1);
        EXPECT_LE(level, 1.0);
    }
    // Done stops the timer, clears both recording and paused, rests each bar at 0.1 and ends
    // continuous speech.
    flow->finishListening();
    EXPECT_FALSE(flow->isAudioTimerRunning());
    EXPECT_FALSE(flow->isRecording().get());
    EXPECT_FALSE(flow->isPaused().get());
    for (const double level : flow->audioLevels().get()) EXPECT_EQ(level, 0.1);
    EXPECT_FALSE(speechManager->isContinuousMode().get());
}

// Through a silent call the bars stand at rest (the panel is not redrawn) and nothing runs for
// them; they move while the microphone monitor hears someone speak, and rest again once it hears
// silence.
TEST_F(ToolbarListeningFlowTest, TheBarsMoveOnlyWhileSomeoneSpeaks) {
    pressListen();
    const ToolbarListeningFlow::AudioLevels rest{0.1, 0.1, 0.1, 0.1, 0.1};
    hear(3);  // a quiet room
    loop.advance(3s);
    // Quiet input leaves all five bars at 0.1 and starts no timer.
    EXPECT_EQ(flow->audioLevels().get(), rest);
    EXPECT_FALSE(flow->isAudioTimerRunning());

    // Speech moves the bars at once, and they change again after one interval.
    hear(8000);
    EXPECT_NE(flow->audioLevels().get(), rest);
    const auto first = flow->audioLevels().get();
    loop.advance(seconds(ToolbarListeningFlow::audioLevelInterval));
    EXPECT_NE(flow->audioLevels().get(), first);
    EXPECT_NE(flow->audioLevels().get(), rest);

    hear(3);
    // After the monitor's silence duration of quiet input, the bars rest and the timer stops.
    loop.advance(seconds(AudioMonitor::silenceDuration));
    EXPECT_EQ(flow->audioLevels().get(), rest);
    EXPECT_FALSE(flow->isAudioTimerRunning());

    flow->pauseListening();
    flow->resumeListening();
    loop.runUntilIdle();  // the monitor opens its microphone a turn after Resume
    hear(8000);           // speaking again
    EXPECT_TRUE(flow->isAudioTimerRunning());
    flow->finishListening();
    EXPECT_FALSE(flow->isAudioTimerRunning());
    EXPECT_EQ(flow->audioLevels().get(), rest);
}

TEST_F(ToolbarListeningFlowTest, StopKeepsThePanelOnlyWhenSomethingWasSaid) {
    struct Case {
        std::string summary;
        bool hides;
    };
    // clang-format off
    const Case cases[] = {
        {"",          true},
        {" \n\t ",    true},
        {"Pricing.",  false},
    };
    // clang-format on
    for (const auto& [summary, hides] : cases) {
        pressListen();
        posted.clear();
        // The session's summary decides the panel: blank or whitespace-only text hides it,
        // anything else keeps it.
        sessions.summary = summary;
        defaults.set("AwaitingSpeechConfirmation", true);
        defaults.set("DetectedSpeechText", "price");
        // Done clears AwaitingSpeechConfirmation and removes DetectedSpeechText whatever the
        // summary.
        flow->finishListening();
        EXPECT_EQ(std::count(posted.begin(), posted.end(), "HideSmartPanel"), hides ? 1 : 0)
            << summary;
        EXPECT_FALSE(defaults.boolValue("AwaitingSpeechConfirmation"));
        EXPECT_FALSE(defaults.contains("DetectedSpeechText"));
    }
    // Only the last case, with real text, logs the decision to keep the panel open.
    EXPECT_TRUE(log.contains("  - Decision: Keep panel open"));
}

}  // namespace
}  // namespace velko::test
