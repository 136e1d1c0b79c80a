// The live path on a real sound server, as the user has it: a recording played as a meeting
// application, captured with the microphone, mixed, and decoded by PocketSphinx. Prints, per
// sentence, the time from the end of its speech (the last captured chunk that still held it) to
// its final text, and the pipeline's CPU share while the call is silent.
//
// Runs a PulseAudio server of its own. Build/bench/velko_bench_live_audio [seconds of silence].
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuietLog.h"
#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/audio/WavFile.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "speech/AudioLevelMeter.h"
#include "speech/AudioMixer.h"
#include "speech/RecognitionFeed.h"
#include "support/PulseServer.h"

namespace velko {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What reached the end of the pipeline, and when the other side last spoke.
class Observed {
public:
    void remoteChunk(float level) {
        if (level < kSpeechLevel) return;
        std::lock_guard lock(mutex_);
        lastSpeech_ = Clock::now();
    }
    void final(const std::string& text) {
        std::lock_guard lock(mutex_);
        finals_.push_back({text, secondsSince(lastSpeech_)});
        changed_.notify_all();
    }
    struct Final {
        std::string text;
        double afterSpeech;
    };
    std::vector<Final> waitFor(size_t count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return finals_.size() >= count; });
        return finals_;
    }

private:
    static constexpr float kSpeechLevel = 0.01F;  // -40 dBFS: a voice, not the room
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point lastSpeech_ = Clock::now();
    std::vector<Final> finals_;
};

fs::path makeCall(const fs::path& folder) {
    const fs::path fixtures = VELKO_SPEECH_FIXTURES;
    const fs::path call = folder / "call.wav";
    const std::string gap = (folder / "gap.wav").string();
    const std::string lead = (folder / "lead.wav").string();
    std::system(("sox -q -n -r 16000 -c 1 -b 16 " + gap + " trim 0 1.5").c_str());
    std::system(("sox -q -n -r 16000 -c 1 -b 16 " + lead + " trim 0 1.0").c_str());
    const std::string command = "sox -q " + lead + " " + (fixtures / "thanks-price.wav").string() +
                                " " + gap + " " + (fixtures / "competitor-discount.wav").string() +
                                " " + gap + " " + (fixtures / "sales-call.wav").string() + " " +
                                gap + " " + call.string();
    std::system(command.c_str());
    return call;
}

int run(double silentSeconds) {
    std::string pattern = (fs::temp_directory_path() / "velko-bench-live-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    const fs::path call = makeCall(folder);
    const fs::path room = folder / "room.wav";
    std::system(
        ("sox -q -n -r 16000 -c 1 -b 16 " + room.string() + " synth 600 whitenoise vol 0.0003")
            .c_str());

    const QuietLog quiet;
    test::PulseServer server;
    auto roomNoise = server.playIntoMicrophone(room);

    Observed observed;
    PocketSphinxRecognizer recognizer;
    auto feed = std::make_shared<RecognitionFeed>();
    auto task = recognizer.startTask([&observed](const std::optional<RecognitionResult>& result,
                                                 const std::optional<RecognitionError>&) {
        if (result && result->isFinal) observed.final(result->formattedString);
    });
    feed->set(task);
    PulseAudioSourceFactory sources;
    auto capture = sources.makeMeetingCapture();
    AudioMixer mixer(capture->streams(), [feed](const MixedAudio& mixed) { feed->append(mixed); });
    AudioLevelMeter meter(
        velko::Clock::system(), [] { return true; }, [] {});
    capture->start(
        [&](const AudioChunk& chunk) {
            meter.measure(chunk.samples);
            if (chunk.stream == AudioStreamKind::remote) {
                observed.remoteChunk(AudioLevelMeter::level(chunk.samples));
            }
            mixer.push(chunk);
        },
        nullptr);

    // Silence first: what listening costs while nobody speaks, once the model has loaded.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpuBefore = processCpuSeconds();
    const auto silenceStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(silentSeconds));
    const double silentShare = (processCpuSeconds() - cpuBefore) / secondsSince(silenceStart);

    auto meeting = server.playAsApplication("zoom", call);
    const auto finals = observed.waitFor(4, std::chrono::seconds(90));
    capture->stop();
    task->cancel();

    std::printf("%-8s %-12s %s\n", "sentence", "final after", "text");
    double worst = 0;
    for (size_t i = 0; i < finals.size(); ++i) {
        std::printf("%-8zu %9.2f s  %s\n", i + 1, finals[i].afterSpeech, finals[i].text.c_str());
        worst = std::max(worst, finals[i].afterSpeech);
    }
    std::printf("worst: %.2f s (goal 0.80 s); CPU while silent: %.1f%% of one core over %.0f s\n",
                worst, 100 * silentShare, silentSeconds);
    fs::remove_all(folder);
    return finals.size() == 4 ? 0 : 1;
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv) {
    return velko::run(argc > 1 ? std::atof(argv[1]) : 10.0);
}
