/*
 * Drives AudioMonitor against test doubles on a manually advanced main loop. Each test builds the
 * fixture's dependencies, starts monitoring and feeds 1024-sample buffers of one constant value
 * through the fake capture. It then runs the loop until idle, so that posted work lands before the
 * test checks levels, speaking changes, logs, reported errors and capture counts. A buffer of
 * value v reads as level v/32768, so 3277 is about 0.1, and the speaking threshold sits between
 * 1638 and 1639. Timed behaviour, such as the silence timeout and the restart back-off, is driven
 * only by advancing the loop's clock.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Json.h"

#include "SpeechManagerFixture.h"
#include "speech/AudioMonitor.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

namespace fs = std::filesystem;

// Stands in for the data pipeline and keeps only each sample's level, so tests can count how many
// buffers reached it. Appends and reads share one mutex, and levels() returns a copy taken under
// it.
class RecordingPipeline final : public AudioSampleSink {
public:
    void appendAudioSample(const AudioSample& sample) override {
        std::lock_guard lock(mutex_);
        levels_.push_back(sample.level);
    }
    std::vector<float> levels() const {
        std::lock_guard lock(mutex_);
        return levels_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<float> levels_;
};

// Device directory whose list a test can overwrite through names before starting; the loopback
// test swaps it for each case.
class FixedDevices final : public AudioDeviceDirectory {
public:
    std::vector<std::string> deviceNames() override { return names; }
    std::vector<std::string> names{"speakers", "virtualmic"};
};

// One microphone buffer of 1024 identical samples. With every sample equal, its level is
// value/32768: for example, 3277 gives about 0.1.
std::vector<int16_t> buffer(int16_t value) {
    return std::vector<int16_t>(1024, value);
}

class AudioMonitorTest : public ::testing::Test {
protected:
    // The monitor is destroyed first, while the loop, store and other objects it was built from
    // still exist; only then is the store flushed and the temporary folder deleted.
    ~AudioMonitorTest() override {
        monitor.reset();
        defaults.flush();  // the store saves on its own thread
        fs::remove_all(folder);
    }

    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string
    // handed over through data().
    static fs::path makeFolder() {
        std::string pattern = (fs::temp_directory_path() / "velko-monitor-XXXXXX").string();
        return ::mkdtemp(pattern.data());
    }

    // Runs the loop after starting, so any set-up the start posted to it has happened before the
    // test looks.
    AudioMonitor& start() {
        monitor->startMonitoring();
        loop.runUntilIdle();
        return *monitor;
    }
    // A buffer from the microphone, and whatever it posts.
    void hear(int16_t value) {
        // Feeds whichever capture sources.latest() returns; a test that needs an older capture
        // keeps it itself, as the stop test does.
        sources.latest()->deliver(AudioStreamKind::local, 0, buffer(value));
        loop.runUntilIdle();
    }

    // Members are built in declaration order: folder must come before defaults, and every object
    // the monitor is built from comes before monitor.
    fs::path folder = makeFolder();
    ManualMainLoop loop;
    TaskPool pool;
    test::LogCapture log;
    TestAudioSourceFactory sources;
    FixedDevices devices;
    UserDefaults defaults{folder / "settings.json", loop.clock()};
    test::RecordingTipDisplay tips;
    ErrorManager errors{loop, &tips};
    RecordingPipeline pipeline;
    SharedMicrophone speechMicrophone{loop};
    std::unique_ptr<AudioMonitor> monitor =
        std::make_unique<AudioMonitor>(AudioMonitor::Dependencies{
            loop, pool, sources, devices, defaults, errors, pipeline, speechMicrophone});
    // Speaking transitions, in the order the subscription received them.
    std::vector<bool> changes;
};

TEST_F(AudioMonitorTest, LoudBufferStartsSpeakingAndOneQuietSecondEndsIt) {
    // The subscription is held in following for the rest of the test and is made before start().
    const auto following = monitor->speakingChanges().subscribe(
        [this](bool speaking) { changes.push_back(speaking); });
    start();

    hear(1310);  // 0.04: quiet
    hear(1638);  // 0.04998: still quiet
    // Both quiet buffers are below 0.05, so no transition is posted.
    EXPECT_TRUE(changes.empty());
    hear(3277);  // 0.1
    EXPECT_NEAR(monitor->audioLevel(), 0.1F, 1e-4F);
    EXPECT_EQ(changes, std::vector<bool>{true});
    hear(3277);  // loud again changes nothing
    EXPECT_EQ(changes, std::vector<bool>{true});

    // The microphone delivers a buffer every 64 ms, quiet or not: a second of them ends speech,
    // counted from the first, and a loud one within it calls it off.
    hear(100);
    // The loud buffer 500 ms after the first quiet one calls that silence off, so the one-second
    // count restarts at the next quiet buffer.
    loop.advance(500ms);
    hear(3277);
    // Fifteen quiet buffers 64 ms apart span 960 ms from the first of them, still short of a
    // second.
    for (int i = 0; i < 15; ++i) {
        hear(100);
        loop.advance(64ms);
    }
    EXPECT_TRUE(monitor->isSpeaking());
    EXPECT_EQ(changes, std::vector<bool>{true});
    // 960 + 40 = 1000 ms after that first quiet buffer, the silence ends speech.
    loop.advance(40ms);
    EXPECT_FALSE(monitor->isSpeaking());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));

    hear(1639);  // 0.05002: speech again
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
    // 22 = the 4 opening buffers, the first 100, the loud interruption, 15 quiet buffers and the
    // final 1639.
    EXPECT_EQ(pipeline.levels().size(), 22U) << "every buffer goes to the data pipeline";
}

TEST_F(AudioMonitorTest, StartsAndStopsOnceAndIgnoresBuffersAfterStop) {
    // Stopping before any start only logs.
    monitor->stopMonitoring();
    EXPECT_TRUE(log.contains("AudioMonitor: Not manually started, nothing to stop"));

    start();
    // A second start keeps the running capture instead of opening another.
    start();
    EXPECT_TRUE(
        log.contains("AudioMonitor: Already manually started - continuing continuous monitoring"));
    EXPECT_EQ(sources.captures().size(), 1U);
    EXPECT_TRUE(sources.latest()->isCapturing());
    EXPECT_TRUE(log.contains("AudioMonitor: Audio engine started manually"));

    auto capture = sources.latest();
    hear(3277);
    // Stop closes the capture and clears the level and the speaking state.
    monitor->stopMonitoring();
    loop.runUntilIdle();
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_FALSE(monitor->isSpeaking());
    EXPECT_EQ(monitor->audioLevel(), 0.0F);
    // A buffer from the stopped capture is dropped, so the pipeline still holds only the level
    // from hear(3277).
    capture->deliver(AudioStreamKind::local, 0, buffer(3277));
    EXPECT_EQ(pipeline.levels().size(), 1U);
}

// A microphone that will not start is told once, as a sound-server outage, and tried again
// further apart each time without another report, however long it takes: never "restart the
// application" for something Velko retries itself.
// Once monitoring stops (at Stop, and whenever a user leaves), nothing of what the microphone
// heard is left to read: the monitor reads as a new one does, whatever it was hearing.
TEST_F(AudioMonitorTest, AfterStopItReadsAsANewMonitorDoes) {
    struct Case {
        const char* what;
        std::vector<int16_t> heard;  // the values of the buffers heard, in order
    };
    // Each case leaves the monitor in a different state at Stop: quiet, speaking, or speaking
    // while inside the one-second silence.
    const std::vector<Case> cases{
        {"quiet", {100, 1310}},
        {"speaking", {3277}},
        {"in the silence after speech", {3277, 100}},
    };
    // Built from the same objects but never started, so its readings are the baseline that each
    // stopped monitor must match.
    const AudioMonitor fresh(
        {loop, pool, sources, devices, defaults, errors, pipeline, speechMicrophone});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same monitor is started again in each case, so every case also needs a restart after
        // Stop to work.
        start();
        for (const int16_t value : c.heard) hear(value);
        EXPECT_FALSE(monitor->lastAudioBuffer().empty());
        monitor->stopMonitoring();
        loop.runUntilIdle();
        EXPECT_EQ(monitor->lastAudioBuffer(), fresh.lastAudioBuffer());
        EXPECT_EQ(monitor->audioLevel(), fresh.audioLevel());
        EXPECT_EQ(monitor->isSpeaking(), fresh.isSpeaking());
        EXPECT_EQ(monitor->isManuallyStarted(), fresh.isManuallyStarted());
        EXPECT_EQ(monitor->isEngineRunning(), fresh.isEngineRunning());
    }
}

TEST_F(AudioMonitorTest, AFailingStartIsReportedOnceAndRetriedUntilItRuns) {
    // Every capture the sources open fails until the failure is cleared with nullopt.
    sources.failMicrophoneCapture(
        AudioCaptureError(AudioCaptureError::Kind::deviceNotAvailable, "no microphone"));
    start();
    ASSERT_EQ(errors.recentErrors().size(), 1U);
    const VelkoError& reported = errors.recentErrors()[0];
    // Reported once, with the count of consecutive failures and code 2002, and attributed to the
    // sound server.
    EXPECT_EQ(reported.message, "Audio engine error (1 consecutive): no microphone");
    EXPECT_EQ(reported.code, 2002);
    EXPECT_EQ(reported.severity, ErrorSeverity::error);
    EXPECT_EQ(reported.recoverySuggestion,
              "Speech detection encountered an error. Velko will try to recover automatically.");
    EXPECT_EQ(reported.service, Service::soundServer);

    // Attempts 1, 2, 3, 4 and then 5 s apart; none of them is reported.
    const std::vector<std::pair<Duration, std::size_t>> attempts{{1s, 2}, {2s, 3}, {3s, 4},
                                                                 {4s, 5}, {5s, 6}, {5s, 7}};
    for (const auto& [wait, captures] : attempts) {
        loop.advance(wait);
        EXPECT_EQ(sources.captures().size(), captures);
    }
    EXPECT_EQ(errors.recentErrors().size(), 1U);
    // The single report brings exactly one tip.
    EXPECT_EQ(tips.tips.size(), 1U);
    EXPECT_FALSE(log.contains("Try restarting the application"));

    sources.failMicrophoneCapture(std::nullopt);
    // The seventh retry, 5 s after the sixth, succeeds (capture 8) and resets the consecutive
    // count.
    loop.advance(5s);
    EXPECT_EQ(monitor->consecutiveErrors(), 0);
    hear(3277);
    EXPECT_TRUE(monitor->isSpeaking());
    monitor->stopMonitoring();
    // Thirty seconds is far past the 5 s gap, yet no ninth capture opens after Stop.
    loop.advance(30s);
    EXPECT_EQ(sources.captures().size(), 8U) << "no attempt after Stop";
}

TEST_F(AudioMonitorTest, RestartThatSucceedsResumesMonitoring) {
    sources.failMicrophoneCapture(
        AudioCaptureError(AudioCaptureError::Kind::deviceNotAvailable, "busy"));
    start();
    sources.failMicrophoneCapture(std::nullopt);
    loop.advance(1s);
    // The report from the failed start stays; the successful retry resets only the consecutive
    // count.
    EXPECT_EQ(errors.recentErrors().size(), 1U);
    EXPECT_EQ(monitor->consecutiveErrors(), 0);
    hear(3277);
    EXPECT_TRUE(monitor->isSpeaking());
}

// A microphone lost while monitoring (the sound server went away) is started again; the outage
// is the speech manager's to tell, so the monitor adds no tip of its own.
TEST_F(AudioMonitorTest, AMicrophoneLostWhileMonitoringIsRestartedWithoutATipOfItsOwn) {
    start();
    // The failure is set before the loss, so the restarts the loss triggers fail as well.
    sources.failMicrophoneCapture(
        AudioCaptureError(AudioCaptureError::Kind::deviceNotAvailable, "Connection refused"));
    sources.latest()->lose("The sound server went away: Connection terminated");
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains(
        "AudioMonitor: Audio engine error (1 consecutive): The sound server went away: "
        "Connection terminated"));
    // Retries at 1, 2 and 3 s each open one failing capture: 1 + 3 = 4.
    loop.advance(1s + 2s + 3s);
    EXPECT_EQ(sources.captures().size(), 4U);
    EXPECT_TRUE(errors.recentErrors().empty());
    EXPECT_TRUE(tips.tips.empty());

    sources.failMicrophoneCapture(std::nullopt);
    // The fourth retry comes 4 s later and succeeds.
    loop.advance(4s);
    ASSERT_EQ(sources.captures().size(), 5U);
    EXPECT_TRUE(sources.latest()->isCapturing());
    EXPECT_EQ(monitor->consecutiveErrors(), 0);
}

// While speech recognition records the microphone the monitor records none of its own: it takes
// the recognition's chunks, and goes back to a stream of its own when recognition stops. A start
// and a recognition that begins in the same turn (Listen) never open a stream of its own.
TEST_F(AudioMonitorTest, FollowsTheMicrophoneThatSpeechRecognitionRecords) {
    // The function through which recognition's chunks reach the monitor.
    const auto recognition = speechMicrophone.deliverer();
    const auto recognitionHears = [&](int16_t value) {
        const auto samples = buffer(value);
        recognition(AudioChunk{AudioStreamKind::local, 0, samples});
        loop.runUntilIdle();
    };
    // Start and setRecording(true) happen in the same turn, before the loop runs, so no capture of
    // the monitor's own is ever opened.
    monitor->startMonitoring();
    speechMicrophone.setRecording(true);
    loop.runUntilIdle();
    EXPECT_TRUE(sources.captures().empty());
    EXPECT_TRUE(monitor->isEngineRunning());
    recognitionHears(3277);
    EXPECT_TRUE(monitor->isSpeaking());
    EXPECT_NEAR(monitor->audioLevel(), 0.1F, 1e-4F);
    EXPECT_EQ(monitor->lastAudioBuffer(), buffer(3277));

    // When recognition stops recording, the monitor opens its own capture.
    speechMicrophone.setRecording(false);
    loop.runUntilIdle();
    ASSERT_EQ(sources.captures().size(), 1U);
    auto own = sources.latest();
    EXPECT_TRUE(own->isCapturing());
    // The level stays at 0.1: while its own stream runs, the monitor ignores chunks from
    // recognition.
    recognitionHears(100);
    EXPECT_NEAR(monitor->audioLevel(), 0.1F, 1e-4F) << "recognition's chunks no longer count";
    hear(100);
    EXPECT_NEAR(monitor->audioLevel(), 100.0F / 32768, 1e-5F);

    // Recording again closes the monitor's own capture, and the monitor follows recognition once
    // more.
    speechMicrophone.setRecording(true);
    loop.runUntilIdle();
    EXPECT_FALSE(own->isCapturing());
    recognitionHears(1638);
    EXPECT_NEAR(monitor->audioLevel(), 0.05F, 1e-4F);
    // 3 = recognition's 3277, the own capture's 100 and recognition's 1638; the ignored
    // recognition chunk of 100 is not counted.
    EXPECT_EQ(pipeline.levels().size(), 3U) << "every buffer followed goes to the data pipeline";

    monitor->stopMonitoring();
    loop.runUntilIdle();
    // After Stop, a recognition chunk reaches nothing, and the end of recording opens no capture.
    recognitionHears(3277);
    speechMicrophone.setRecording(false);
    loop.runUntilIdle();
    EXPECT_EQ(pipeline.levels().size(), 3U);
    EXPECT_EQ(sources.captures().size(), 1U) << "a stopped monitor opens nothing";
}

TEST_F(AudioMonitorTest, LoopbackPathSearchesTheDeviceNames) {
    struct Case {
        std::vector<std::string> names;
        bool capturesSystemAudio;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {{"speakers", "virtualmic"},
         false,
         {"ℹ️ [RemoteAudioCapture] No loopback device needed: the meeting application's audio is "
          "recorded through PulseAudio by the speech listener",
          "ℹ️ [RemoteAudioCapture] The level follows the default input"}},
        {{"BLACKHOLE 2ch", "speakers"},
         false,
         {"ℹ️ [RemoteAudioCapture] The level follows the default input"}},
        {{"Multi-Output Device", "BlackHole 2ch"},
         true,
         {"✅ [RemoteAudioCapture] Found existing Multi-Output Device",
          "✅ [RemoteAudioCapture] Using aggregate device for mixed audio capture"}},
    };
    // Remote audio is turned on once for all cases; each case restarts the monitor that the
    // previous case stopped.
    defaults.set("UseRemoteAudio", true);
    for (const auto& [names, capturesSystemAudio, lines] : cases) {
        log.clear();
        devices.names = names;
        start();
        EXPECT_TRUE(monitor->useRemoteAudio());
        for (const auto& line : lines) EXPECT_TRUE(log.contains(line)) << line;
        // Only the case listing a Multi-Output Device stops following the default input; the
        // all-caps BLACKHOLE name in the second case does not count.
        EXPECT_EQ(log.contains("The level follows the default input"), !capturesSystemAudio);
        // Nothing on this system asks for a driver or a macOS set-up.
        for (const char* word : {"BlackHole", "Audio MIDI Setup", "NOT be captured"}) {
            // Even when a device name contains BlackHole, the log must not mention it.
            EXPECT_FALSE(log.contains(word)) << word;
        }
        hear(3277);
        EXPECT_TRUE(monitor->isSpeaking());
        monitor->stopMonitoring();
        loop.runUntilIdle();
    }
}

TEST_F(AudioMonitorTest, FailedLoopbackIsReportedAndFallsBackToTheMicrophone) {
    defaults.set("UseRemoteAudio", true);
    // The engine fails to initialise while remote audio is on, so the monitor turns remote audio
    // off and falls back to the microphone.
    sources.failMicrophoneCapture(
        AudioCaptureError(AudioCaptureError::Kind::engineInitializationFailed, "no engine"));
    start();
    EXPECT_FALSE(monitor->useRemoteAudio());
    // Two reports: the engine error at index 0 and the remote set-up failure at index 1, whose
    // suggestion points at the sound server.
    ASSERT_EQ(errors.recentErrors().size(), 2U);
    EXPECT_EQ(errors.recentErrors()[1].message, "Failed to setup remote audio capture: no engine");
    EXPECT_EQ(*errors.recentErrors()[1].recoverySuggestion,
              "Check that the sound server (PulseAudio, or PipeWire's PulseAudio service) is "
              "running. Falling back to standard audio.");
    EXPECT_EQ(errors.recentErrors()[0].message, "Audio engine error (1 consecutive): no engine");
}

}  // namespace
}  // namespace velko
