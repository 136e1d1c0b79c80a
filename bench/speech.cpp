// The speech path: how fast PocketSphinx decodes a recorded call (its real-time factor: the CPU
// time of every thread of the process per second of audio, and beside it the wall time, which a
// busy machine inflates), what loading the model costs, and the per-chunk work on the capture
// threads (mixing, level).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/audio/WavFile.h"
#include "platform/speech/PocketSphinxDecoder.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "speech/AudioLevelMeter.h"
#include "speech/AudioMixer.h"
#include "speech/TranscriptText.h"

namespace velko {
namespace {

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

const WavFile& salesCall() {
    static const WavFile call = WavFile::read(VELKO_SPEECH_FIXTURES "/sales-call.wav");
    return call;
}

// Counts the final results of a task until the expected number has come.
class FinalsLatch {
public:
    RecognitionTask::ResultHandler handler() {
        return [this](const std::optional<RecognitionResult>& result,
                      const std::optional<RecognitionError>&) {
            if (!result || !result->isFinal) return;
            std::lock_guard lock(mutex_);
            ++finals_;
            changed_.notify_all();
        };
    }
    void wait(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finals_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int finals_ = 0;
};

// Feeds the 8.1-second call in 100 ms chunks, as a capture would, and waits for both utterances.
void BM_PocketSphinxRealTimeFactor(benchmark::State& state) {
    const auto& call = salesCall();
    const double audioSeconds =
        static_cast<double>(call.samples.size()) / static_cast<double>(call.sampleRate);
    PocketSphinxRecognizer recognizer{VELKO_SPEECH_CHECK};
    double decodeSeconds = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        FinalsLatch latch;
        const auto started = std::chrono::steady_clock::now();
        const double cpuStarted = processCpuSeconds();
        auto task = recognizer.startTask(latch.handler());
        for (size_t offset = 0; offset < call.samples.size(); offset += 1600) {
            task->append(
                std::span(call.samples)
                    .subspan(offset, std::min<size_t>(1600, call.samples.size() - offset)));
        }
        task->endAudio();
        latch.wait(2);
        cpuSeconds += processCpuSeconds() - cpuStarted;
        decodeSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    const double allAudio = audioSeconds * static_cast<double>(state.iterations());
    state.counters["real_time_factor"] = cpuSeconds / allAudio;
    state.counters["wall_time_factor"] = decodeSeconds / allAudio;
    state.counters["audio_seconds"] = audioSeconds;
}
// The first iteration also loads the model; the warm-up keeps that out of the figure.
BENCHMARK(BM_PocketSphinxRealTimeFactor)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0);

void BM_PocketSphinxModelLoad(benchmark::State& state) {
    for (auto _ : state) {
        PocketSphinxDecoder decoder(PocketSphinxModel::debianUsEnglish());
        benchmark::DoNotOptimize(&decoder);
    }
}
BENCHMARK(BM_PocketSphinxModelLoad)->Unit(benchmark::kMillisecond);

// One second of call audio, both streams in 10 ms chunks, through the mixer.
void BM_MixTwoStreams(benchmark::State& state) {
    const std::vector<int16_t> chunk(160, 1000);
    int64_t frames = 0;
    for (auto _ : state) {
        AudioMixer mixer({AudioStreamKind::local, AudioStreamKind::remote},
                         [&](const MixedAudio& mixed) { frames += std::ssize(mixed.samples); });
        for (uint64_t frame = 0; frame < 16000; frame += 160) {
            mixer.push({AudioStreamKind::local, frame, chunk});
            mixer.push({AudioStreamKind::remote, frame, chunk});
        }
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_MixTwoStreams);

void BM_AudioLevel(benchmark::State& state) {
    const std::vector<int16_t> chunk(1600, 1000);
    for (auto _ : state) benchmark::DoNotOptimize(AudioLevelMeter::level(chunk));
    state.SetItemsProcessed(state.iterations() * 1600);
}
BENCHMARK(BM_AudioLevel);

void BM_NormalizeTranscript(benchmark::State& state) {
    const std::string text =
        "  um so we cannot   setup the a p i before the follow up call ,  "
        "honestly the price seems too expensive for our budget this quarter ";
    for (auto _ : state) benchmark::DoNotOptimize(normalizeTranscript(text));
}
BENCHMARK(BM_NormalizeTranscript);

}  // namespace
}  // namespace velko
