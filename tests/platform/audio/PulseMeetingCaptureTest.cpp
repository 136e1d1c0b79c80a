/*
 * Integration tests of PulseAudio capture against a real sound server. paplay children play a
 * generated 1 kHz tone and a speech clip under chosen client names, and Recorded collects the
 * chunks the capture delivers, split into remote and local sides. Tone share and loudness then
 * tell which source reached which side. The main test walks the remote target from the whole
 * display, to the meeting application, back to the display when it stops, and to the application
 * again. Other tests cover microphone capture and start failures when no server is reachable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <numbers>
#include <thread>

#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseMeetingCapture.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/PulseServer.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

namespace fs = std::filesystem;

using Child = test::ChildProcess;

// Returns std::system's status; the callers here ignore it.
int run(const std::string& command) {
    return std::system(command.c_str());
}

// Polls in real time: these tests wait on the sound server, which plays real audio.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 4000ms) {
    // The condition is checked first, so one that already holds returns true without sleeping.
    // Otherwise it is polled every 20 ms until the deadline has passed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The share of the signal's power at one frequency: about 1 for a pure tone there, near 0 for
// speech, silence or another tone.
double toneShare(const std::vector<int16_t>& samples, double frequency) {
    // A single-bin Fourier sum at frequency for 16 kHz samples, divided by the total power. For a
    // pure tone of amplitude A over N samples, re²+im² ≈ (N·A/2)² and power ≈ N·A²/2, so
    // 2·(N²A²/4)/(N·N·A²/2) = 1.
    double re = 0, im = 0, power = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double x = samples[i] / 32768.0;
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / 16000;
        re += x * std::cos(phase);
        im += x * std::sin(phase);
        power += x * x;
    }
    // Silence or an empty vector has zero power; returning 0 avoids dividing by zero.
    if (power <= 0) return 0;
    return 2 * (re * re + im * im) / (static_cast<double>(samples.size()) * power);
}

// Samples are scaled to [-1, 1), so a full-scale sine gives about 0.707 and silence 0.
double rms(const std::vector<int16_t>& samples) {
    double sum = 0;
    for (const int16_t s : samples) sum += (s / 32768.0) * (s / 32768.0);
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Collects what a capture delivers. The handler may run on the capture's threads, so every access
// goes through mutex_.
class Recorded {
public:
    AudioSource::ChunkHandler handler() {
        return [this](const AudioChunk& chunk) {
            std::lock_guard lock(mutex_);
            auto& samples = chunk.stream == AudioStreamKind::remote ? remote_ : local_;
            samples.insert(samples.end(), chunk.samples.begin(), chunk.samples.end());
            // An empty chunk marks a stream stopping; inserting its empty samples adds nothing.
            if (chunk.samples.empty()) ++stops_;
            if (chunk.stream == AudioStreamKind::remote && !chunk.samples.empty()) {
                // Frame ranges are half-open: a chunk of 320 samples from frame 1000 covers 1000
                // to 1320.
                remoteFrames_.push_back(
                    {chunk.origin, chunk.firstFrame, chunk.firstFrame + chunk.samples.size()});
            }
        };
    }
    // The remote side's chunks in the order they came: which stream, from which frame to which.
    struct Frames {
        uint32_t origin;
        uint64_t from, to;
    };
    std::vector<Frames> remoteFrames() const {
        std::lock_guard lock(mutex_);
        return remoteFrames_;
    }
    // Chunks without samples: a stream said it stopped.
    int stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    std::vector<int16_t> remote() const {
        std::lock_guard lock(mutex_);
        return remote_;
    }
    std::vector<int16_t> local() const {
        std::lock_guard lock(mutex_);
        return local_;
    }
    // stops_ is kept, so stops() counts across clear().
    void clear() {
        std::lock_guard lock(mutex_);
        remote_.clear();
        local_.clear();
        remoteFrames_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<int16_t> remote_;
    std::vector<int16_t> local_;
    std::vector<Frames> remoteFrames_;
    int stops_ = 0;
};

class PulseCaptureTest : public ::testing::Test {
protected:
    static constexpr double toneHz = 1000;

    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "velko-pulse-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so pattern must be a mutable buffer.
        folder = ::mkdtemp(pattern.data());
        const fs::path fixture = fs::path(VELKO_SPEECH_FIXTURES) / "sales-call.wav";
        // Takes 1.5 s of the fixture starting at 0.3 s and plays it twice, giving 3 s of speech.
        run("sox -q " + fixture.string() + " " + speech().string() + " trim 0.3 1.5 repeat 1");
        // Makes 8 s of a 1000 Hz sine, mono, 16-bit at 16 kHz. This must agree with toneHz and
        // with the 16000 in toneShare.
        run("sox -q -n -r 16000 -c 1 -b 16 " + tone().string() + " synth 8 sine 1000 vol 0.5");
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    void SetUp() override {
        // Every test of the fixture is skipped when the factory finds no server.
        if (!PulseAudioSourceFactory::isAvailable()) GTEST_SKIP() << "no sound server";
    }

    static fs::path speech() { return folder / "speech.wav"; }
    static fs::path tone() { return folder / "tone.wav"; }

    // Plays `file` as the application `name` on the default output, or on `device`.
    static std::unique_ptr<Child> play(const std::string& name, const fs::path& file,
                                       const std::string& device = "") {
        std::vector<std::string> arguments{"paplay", "--client-name", name};
        if (!device.empty()) arguments.push_back("--device=" + device);
        arguments.push_back(file.string());
        // Tests stop a player by destroying the returned Child, as meeting.reset() does below.
        auto child = std::make_unique<Child>(arguments);
        EXPECT_TRUE(child->started());
        return child;
    }

    static bool isPlaying(const std::string& name) {
        // Opens a fresh connection for each call and matches the application name that paplay
        // takes from --client-name.
        PulseConnection connection("velko-test");
        for (const auto& stream : connection.playbackStreams()) {
            if (stream.applicationName == name) return true;
        }
        return false;
    }

    static inline fs::path folder;
    Recorded recorded;
    test::LogCapture log;
};

// One test for the three ways of the remote side, so that no other test's "zoom" plays on the
// shared sound server meanwhile (ctest runs tests in parallel).
TEST_F(PulseCaptureTest, RemoteSideIsTheMeetingApplicationAloneOrTheWholeDisplay) {
    // tonegen is no meeting client, so the first capture has to fall back to the display.
    const auto other = play("tonegen", tone());
    ASSERT_TRUE(eventually([] { return isPlaying("tonegen"); }));
    {
        SCOPED_TRACE("no meeting application: the whole display");
        PulseMeetingCapture capture;
        capture.start(recorded.handler(), nullptr);
        EXPECT_EQ(capture.remoteTarget(), PulseMeetingCapture::RemoteTarget::display);
        EXPECT_TRUE(log.contains("⚠️ [MeetingAudio] No meeting applications detected running"));
        EXPECT_TRUE(log.contains("✅ [MeetingAudio] Started capturing system audio + microphone"));
        // 8000 samples is half a second at 16 kHz.
        ASSERT_TRUE(eventually([&] { return recorded.remote().size() >= 8000; }));
        EXPECT_GT(toneShare(recorded.remote(), toneHz), 0.5);
        // The other outputs are kept at the fragments' latency by monitors that deliver nothing.
        for (const char* output : {"meeting", "micfeed"}) {
            // A missing latency becomes 1e9, which fails the check instead of passing silently.
            EXPECT_LE(test::PulseServer::configuredLatencyMs(output).value_or(1e9), 64.0) << output;
        }
        const auto monitors = test::PulseServer::corkedRecordStreams("Output monitor");
        EXPECT_GE(monitors.size(), 2U);
        // No false among the monitors means every monitor found is corked.
        EXPECT_EQ(std::count(monitors.begin(), monitors.end(), false), 0);
    }
    // Clears between phases, so later checks see only the new samples and log lines.
    recorded.clear();
    log.clear();

    auto meeting = play("zoom", speech());
    ASSERT_TRUE(eventually([] { return isPlaying("zoom"); }));
    PulseMeetingCapture capture;
    capture.start(recorded.handler(), nullptr);
    {
        SCOPED_TRACE("the meeting application alone, while another application plays a tone");
        EXPECT_EQ(capture.remoteTarget(), PulseMeetingCapture::RemoteTarget::application);
        EXPECT_EQ(capture.capturedApplication()->applicationName, "zoom");
        EXPECT_TRUE(log.contains("✅ [MeetingAudio] Found meeting app: zoom"));
        EXPECT_TRUE(log.contains("✅ [MeetingAudio] Started capturing audio from zoom"));
        EXPECT_TRUE(
            log.contains("📊 [MeetingAudio] Capturing both application audio and microphone"));
        // 16000 samples is one second of capture.
        ASSERT_TRUE(eventually([&] { return recorded.remote().size() >= 16000; }));
        const auto remote = recorded.remote();
        EXPECT_GT(rms(remote), 0.01) << "the speech is in the capture";
        // A tone share below 0.01 shows that tonegen's output, which is still playing, is not
        // mixed into the remote side.
        EXPECT_LT(toneShare(remote, toneHz), 0.01) << "the other application's tone is not";
        EXPECT_FALSE(recorded.local().empty()) << "the microphone delivers alongside";
    }
    {
        SCOPED_TRACE("the application stops: the display, until it plays again");
        meeting.reset();
        ASSERT_TRUE(eventually(
            [&] { return capture.remoteTarget() == PulseMeetingCapture::RemoteTarget::display; }));
        EXPECT_TRUE(log.contains("zoom stopped playing - capturing system audio"));
        // The mixer need wait for neither: the display's audio said it was not heard while the
        // application played, and the application's stream said it ended.
        EXPECT_EQ(recorded.stops(), 2);
        // The display's audio takes over after the application stream's last samples: no frame
        // is heard twice.
        ASSERT_TRUE(eventually([&] {
            // Chunks from the display carry origin 0.
            const auto frames = recorded.remoteFrames();
            return !frames.empty() && frames.back().origin == 0;
        }));
        const auto frames = recorded.remoteFrames();
        const auto display = std::find_if(frames.begin(), frames.end(),
                                          [](const auto& chunk) { return chunk.origin == 0; });
        // An application chunk must come first, since recorded was cleared before zoom played.
        ASSERT_NE(display, frames.begin());
        EXPECT_GE(display->from, std::prev(display)->to);

        meeting = play("zoom", speech());
        ASSERT_TRUE(eventually([&] {
            return capture.remoteTarget() == PulseMeetingCapture::RemoteTarget::application;
        }));
        // Cleared only after the switch back, so the tone check measures just samples taken with
        // the application as target.
        recorded.clear();
        ASSERT_TRUE(eventually([&] { return recorded.remote().size() >= 8000; }));
        EXPECT_LT(toneShare(recorded.remote(), toneHz), 0.01);
    }
    capture.stop();
    EXPECT_TRUE(log.contains("🛑 [MeetingAudio] Stopped audio capture"));
}

TEST_F(PulseCaptureTest, MicrophoneCaptureRecordsTheDefaultSource) {
    // Plays the tone into the micfeed output, which the capture is expected to hear as its source.
    const auto microphone = play("voice", tone(), "micfeed");
    auto capture = PulseAudioSourceFactory().makeMicrophoneCapture();
    // The microphone capture offers only the local stream.
    EXPECT_EQ(capture->streams(), std::vector<AudioStreamKind>{AudioStreamKind::local});
    capture->start(recorded.handler(), nullptr);
    ASSERT_TRUE(eventually([&] {
        const auto local = recorded.local();
        return local.size() >= 8000 && rms(local) > 0.1;
    }));
    capture->stop();
    // The size is snapshotted at stop(), then checked again after 200 ms for late deliveries.
    const size_t heard = recorded.local().size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorded.local().size(), heard) << "nothing arrives after stop()";
}

TEST(PulseServerAbsent, CapturesFailToStartAndTheServerIsReportedUnavailable) {
    const char* previous = std::getenv("PULSE_SERVER");
    const std::string saved = previous ? previous : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/velko-native", 1);

    EXPECT_FALSE(PulseAudioSourceFactory::isAvailable());
    PulseAudioSourceFactory factory;
    std::vector<std::unique_ptr<AudioSource>> captures;
    captures.push_back(factory.makeMeetingCapture());
    captures.push_back(factory.makeMicrophoneCapture());
    for (const auto& capture : captures) {
        try {
            // start must throw AudioCaptureError of kind deviceNotAvailable; a start that returns
            // normally is itself a failure.
            capture->start([](const AudioChunk&) {}, nullptr);
            ADD_FAILURE() << "started without a server";
        } catch (const AudioCaptureError& error) {
            EXPECT_EQ(error.kind(), AudioCaptureError::Kind::deviceNotAvailable);
        }
        // stop() is also called after a failed start, and must not throw.
        capture->stop();
    }

    // Restores PULSE_SERVER, or removes it if it was unset, so later tests in this process reach
    // the real server.
    if (previous) {
        ::setenv("PULSE_SERVER", saved.c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
}

}  // namespace
}  // namespace velko
