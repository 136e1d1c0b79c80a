// CPU per second of audio on the way from the capture to the recogniser: the per-chunk work of
// the capture threads (level, which side talks, mixing, the hand-off to the task), the voice
// analysis of one remote buffer, and the sound server's capture itself (two streams recording
// for two seconds).
#include <benchmark/benchmark.h>

#include <time.h>

#include <thread>

#include "QuietLog.h"
#include "platform/Log.h"
#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/audio/PulseMeetingCapture.h"
#include "platform/audio/WavFile.h"
#include "speech/AudioLevelMeter.h"
#include "speech/AudioMixer.h"
#include "speech/RecognitionFeed.h"
#include "speech/SpeakerDiarizationManager.h"

namespace velko {
namespace {

const WavFile& salesCall() {
    static const WavFile call = WavFile::read(VELKO_SPEECH_FIXTURES "/sales-call.wav");
    return call;
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Takes the audio and does nothing with it: the recogniser's own decoding is measured in the
// speech benchmarks.
class NullTask final : public RecognitionTask {
public:
    void append(std::span<const int16_t> samples) override { appended += samples.size(); }
    void endUtterance() override {}
    void endAudio() override {}
    void cancel() override {}
    size_t appended = 0;
};

void BM_CaptureToRecognizerPerAudioSecond(benchmark::State& state) {
    const QuietLog quiet;
    const auto& call = salesCall();
    constexpr size_t kChunk = 1024;
    const std::vector<int16_t> room(kChunk, 3);
    auto task = std::make_shared<NullTask>();
    RecognitionFeed feed;
    feed.set(task);
    AudioLevelMeter meter(
        Clock::system(), [] { return false; }, [] {});
    double cpu = 0;
    double audio = 0;
    for (auto _ : state) {
        AudioMixer mixer({AudioStreamKind::local, AudioStreamKind::remote},
                         [&feed](const MixedAudio& mixed) { feed.append(mixed); });
        const double started = processCpuSeconds();
        for (size_t offset = 0; offset + kChunk <= call.samples.size(); offset += kChunk) {
            const std::span<const int16_t> remote(call.samples.data() + offset, kChunk);
            for (const auto& [stream, samples] :
                 {std::pair{AudioStreamKind::remote, remote},
                  std::pair{AudioStreamKind::local, std::span<const int16_t>(room)}}) {
                meter.measure(samples);
                mixer.push(AudioChunk{stream, offset, samples});
            }
        }
        cpu += processCpuSeconds() - started;
        audio += static_cast<double>(call.samples.size()) / kSpeechSampleRate;
    }
    state.counters["cpu_ms_per_audio_second"] = 1000 * cpu / audio;
}
BENCHMARK(BM_CaptureToRecognizerPerAudioSecond)->Unit(benchmark::kMillisecond);

// One final result from the other side: the diarization of its last remote buffer.
void BM_DiarizationOfOneBuffer(benchmark::State& state) {
    const QuietLog quiet;
    const auto& call = salesCall();
    SpeakerDiarizationManager diarization;
    size_t offset = 16000;
    for (auto _ : state) {
        const auto buffer = PcmBuffer::fromSamples(std::span(call.samples).subspan(offset, 1024));
        benchmark::DoNotOptimize(diarization.processAudio(buffer));
        offset = offset + 1024 < call.samples.size() - 1024 ? offset + 1024 : 16000;
    }
}
BENCHMARK(BM_DiarizationOfOneBuffer)->Unit(benchmark::kMicrosecond);

// The sound server's side: a meeting capture of the display's audio and the microphone, two
// seconds at a time, with nothing done to the chunks.
void BM_PulseCaptureCpuPerAudioSecond(benchmark::State& state) {
    const QuietLog quiet;
    if (!PulseAudioSourceFactory::isAvailable()) {
        state.SkipWithError("no sound server");
        return;
    }
    double cpu = 0;
    double audio = 0;
    for (auto _ : state) {
        PulseMeetingCapture capture;
        std::atomic<size_t> frames{0};
        capture.start([&frames](const AudioChunk& chunk) { frames += chunk.samples.size(); },
                      nullptr);
        const double started = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu += processCpuSeconds() - started;
        capture.stop();
        audio += 2.0;
        state.counters["frames"] = static_cast<double>(frames.load());
    }
    state.counters["cpu_ms_per_audio_second"] = 1000 * cpu / audio;
}
BENCHMARK(BM_PulseCaptureCpuPerAudioSecond)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace velko
