#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "SpeechManagerFixture.h"
#include "speech/AudioMonitor.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

namespace fs = std::filesystem;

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

class FixedDevices final : public AudioDeviceDirectory {
public:
    std::vector<std::string> deviceNames() override { return names; }
    std::vector<std::string> names{"speakers", "virtualmic"};
};

std::vector<int16_t> buffer(int16_t value) {
    return std::vector<int16_t>(1024, value);
}

class AudioMonitorTest : public ::testing::Test {
protected:
    ~AudioMonitorTest() override {
        monitor.reset();
        defaults.flush();  // the store saves on its own thread
        fs::remove_all(folder);
    }

    static fs::path makeFolder() {
        std::string pattern = (fs::temp_directory_path() / "velko-monitor-XXXXXX").string();
        return ::mkdtemp(pattern.data());
    }

    AudioMonitor& start() {
        monitor->startMonitoring();
        loop.runUntilIdle();
        return *monitor;
    }
    // A buffer from the microphone, and whatever it posts.
    void hear(int16_t value) {
        sources.latest()->deliver(AudioStreamKind::local, 0, buffer(value));
        loop.runUntilIdle();
    }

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
    std::unique_ptr<AudioMonitor> monitor = std::make_unique<AudioMonitor>(
        AudioMonitor::Dependencies{loop, pool, sources, devices, defaults, errors, tips, pipeline});
    std::vector<bool> changes;
};

TEST_F(AudioMonitorTest, LoudBufferStartsSpeakingAndOneQuietSecondEndsIt) {
    monitor->onSpeakingStatusChanged = [this](bool speaking) { changes.push_back(speaking); };
    start();

    hear(1310);  // 0.04: quiet
    hear(1638);  // 0.04998: still quiet
    EXPECT_TRUE(changes.empty());
    hear(3277);  // 0.1
    EXPECT_NEAR(monitor->audioLevel(), 0.1F, 1e-4F);
    EXPECT_EQ(changes, std::vector<bool>{true});
    hear(3277);  // loud again changes nothing
    EXPECT_EQ(changes, std::vector<bool>{true});

    hear(100);
    loop.advance(900ms);
    hear(100);  // replaces the pending silence timer
    loop.advance(900ms);
    EXPECT_TRUE(monitor->isSpeaking());
    EXPECT_EQ(changes, std::vector<bool>{true});
    loop.advance(100ms);
    EXPECT_FALSE(monitor->isSpeaking());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));

    hear(1639);  // 0.05002: speech again
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(pipeline.levels().size(), 7U) << "every buffer goes to the data pipeline";
}

TEST_F(AudioMonitorTest, StartsAndStopsOnceAndIgnoresBuffersAfterStop) {
    monitor->stopMonitoring();
    EXPECT_TRUE(log.contains("AudioMonitor: Not manually started, nothing to stop"));

    start();
    start();
    EXPECT_TRUE(
        log.contains("AudioMonitor: Already manually started - continuing continuous monitoring"));
    EXPECT_EQ(sources.captures().size(), 1U);
    EXPECT_TRUE(sources.latest()->isCapturing());
    EXPECT_TRUE(log.contains("AudioMonitor: Audio engine started manually"));

    auto capture = sources.latest();
    hear(3277);
    monitor->stopMonitoring();
    loop.runUntilIdle();
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_FALSE(monitor->isSpeaking());
    EXPECT_EQ(monitor->audioLevel(), 0.0F);
    capture->deliver(AudioStreamKind::local, 0, buffer(3277));
    EXPECT_EQ(pipeline.levels().size(), 1U);
}

TEST_F(AudioMonitorTest, EveryEngineFailureIsReportedUntilTheThirdGivesUp) {
    sources.failMicrophoneCapture(
        AudioCaptureError(AudioCaptureError::Kind::deviceNotAvailable, "no microphone"));
    start();
    ASSERT_EQ(errors.recentErrors().size(), 1U);
    EXPECT_EQ(errors.recentErrors()[0].message,
              "Audio engine error (1 consecutive): no microphone");
    EXPECT_EQ(errors.recentErrors()[0].code, 2002);
    EXPECT_EQ(errors.recentErrors()[0].severity, ErrorSeverity::error);

    loop.advance(1s);  // the restart fails too, and says so
    ASSERT_EQ(sources.captures().size(), 2U);
    ASSERT_EQ(errors.recentErrors().size(), 2U);
    EXPECT_EQ(errors.recentErrors()[0].message,
              "Audio engine error (2 consecutive): no microphone");

    loop.advance(2s);
    ASSERT_EQ(sources.captures().size(), 3U);
    EXPECT_EQ(errors.recentErrors()[0].severity, ErrorSeverity::critical);
    EXPECT_EQ(
        *errors.recentErrors()[0].recoverySuggestion,
        "Speech detection is experiencing persistent issues. Try restarting the application.");
    EXPECT_TRUE(std::any_of(tips.tips.begin(), tips.tips.end(), [](const TipModel& tip) {
        return tip.text ==
               "Velko is having trouble accessing your microphone. Speech detection "
               "is temporarily disabled.";
    }));

    loop.advance(10s);
    EXPECT_EQ(sources.captures().size(), 3U) << "no restart after giving up";
}

TEST_F(AudioMonitorTest, RestartThatSucceedsResumesMonitoring) {
    sources.failMicrophoneCapture(
        AudioCaptureError(AudioCaptureError::Kind::deviceNotAvailable, "busy"));
    start();
    sources.failMicrophoneCapture(std::nullopt);
    loop.advance(1s);
    EXPECT_EQ(errors.recentErrors().size(), 1U);
    EXPECT_EQ(monitor->consecutiveErrors(), 0);
    hear(3277);
    EXPECT_TRUE(monitor->isSpeaking());
}

// A microphone lost while monitoring (the sound server went away) takes the failure path: it is
// reported and the monitor starts again.
TEST_F(AudioMonitorTest, AMicrophoneLostWhileMonitoringIsReportedAndRestarted) {
    start();
    sources.latest()->lose("The sound server went away: Connection terminated");
    loop.runUntilIdle();
    ASSERT_EQ(errors.recentErrors().size(), 1U);
    EXPECT_EQ(errors.recentErrors()[0].message,
              "Audio engine error (1 consecutive): The sound server went away: Connection "
              "terminated");
    loop.advance(1s);
    ASSERT_EQ(sources.captures().size(), 2U);
    EXPECT_TRUE(sources.latest()->isCapturing());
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
         {"⚠️ [RemoteAudioCapture] BlackHole not found. Install from ",
          "⚠️ [RemoteAudioCapture] Falling back to microphone-only capture",
          "   4. Set the Multi-Output Device as system output",
          "⚠️ [RemoteAudioCapture] Currently capturing microphone only",
          "💡 Remote participant audio will NOT be captured"}},
        {{"BLACKHOLE 2ch", "speakers"},
         false,
         {"ℹ️ [RemoteAudioCapture] Please create a Multi-Output Device in Audio MIDI Setup"}},
        {{"Multi-Output Device", "BlackHole 2ch"},
         true,
         {"✅ [RemoteAudioCapture] Found existing Multi-Output Device",
          "✅ [RemoteAudioCapture] Using aggregate device for mixed audio capture"}},
    };
    defaults.set("UseRemoteAudio", true);
    for (const auto& [names, capturesSystemAudio, lines] : cases) {
        log.clear();
        devices.names = names;
        start();
        EXPECT_TRUE(monitor->useRemoteAudio());
        for (const auto& line : lines) EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_EQ(log.contains("Currently capturing microphone only"), !capturesSystemAudio);
        hear(3277);
        EXPECT_TRUE(monitor->isSpeaking());
        monitor->stopMonitoring();
        loop.runUntilIdle();
    }
}

TEST_F(AudioMonitorTest, FailedLoopbackIsReportedAndFallsBackToTheMicrophone) {
    defaults.set("UseRemoteAudio", true);
    sources.failMicrophoneCapture(
        AudioCaptureError(AudioCaptureError::Kind::engineInitializationFailed, "no engine"));
    start();
    EXPECT_FALSE(monitor->useRemoteAudio());
    ASSERT_EQ(errors.recentErrors().size(), 2U);
    EXPECT_EQ(errors.recentErrors()[1].message, "Failed to setup remote audio capture: no engine");
    EXPECT_EQ(*errors.recentErrors()[1].recoverySuggestion,
              "Check that BlackHole virtual audio device is installed and configured. Falling "
              "back to standard audio.");
    EXPECT_EQ(errors.recentErrors()[0].message, "Audio engine error (1 consecutive): no engine");
}

}  // namespace
}  // namespace velko
