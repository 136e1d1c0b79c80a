// The data pipeline's work on one screen frame of 2560x1440, as the capture hands it over (a
// bitmap of 8-bit RGB), on one core: run it as `taskset -c N
// build/bench/velko_bench_pipeline_frame`. Goals: the scaling to 1280x720 under 30 ms (the
// "Preprocess" budget); the whole frame message (scaling, JPEG at 0.8, base64 and JSON) under 50
// ms. Beside them, one audio block of 0.1 s (1600 samples) from the monitor's buffer to the bytes
// of its message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "link/DataPreprocessor.h"
#include "link/ServerPayload.h"
#include "link/qt/QtDataPreprocessor.h"
#include "link/qt/QtScreenData.h"
#include "screen/BitmapScreenImage.h"

namespace velko {
namespace {

// A busy screen: windows of flat colour with lines of dark "text" on them, and some noise, so
// that the JPEG encoder has real work.
BitmapScreenImage busyScreen() {
    ScreenBitmap bitmap(2560, 1440, 230);
    std::mt19937 random(42);
    std::uniform_int_distribution<int> channel(0, 255);
    for (int window = 0; window < 12; ++window) {
        const PixelRect area{window % 4 * 640, window / 4 * 480, 620, 460};
        bitmap.fill(area, std::uint8_t(channel(random)), std::uint8_t(channel(random)),
                    std::uint8_t(channel(random)));
        for (int line = 0; line < 20; ++line) {
            bitmap.fill({area.x + 20, area.y + 20 + line * 22, 300 + line * 13 % 280, 9}, 20, 20,
                        30);
        }
    }
    for (std::size_t i = 0; i < bitmap.rgb.size(); i += 97)
        bitmap.rgb[i] = std::uint8_t(channel(random));
    return BitmapScreenImage(std::move(bitmap));
}

RequestMetadata metadata() {
    return {1'700'000'000.25, "bench-host", "8C1E0F4A-7B8C-4D2E-9F10-0123456789AB",
            "0.1.0",          std::nullopt, std::nullopt};
}

void BM_ScaleFrame(benchmark::State& state) {
    const BitmapScreenImage screen = busyScreen();
    for (auto _ : state) {
        const QImage scaled = QtDataPreprocessor::resizeImage(QtDataPreprocessor::toQImage(screen));
        benchmark::DoNotOptimize(scaled.constBits());
    }
}
BENCHMARK(BM_ScaleFrame)->Unit(benchmark::kMillisecond);

void BM_BuildFrameMessage(benchmark::State& state) {
    const BitmapScreenImage screen = busyScreen();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const QImage scaled = QtDataPreprocessor::resizeImage(QtDataPreprocessor::toQImage(screen));
        ServerPayload payload{PayloadType::screen, std::nullopt, screenDataFromImage(scaled, 0.8F),
                              metadata(), "5D0C2B7E-1A44-4F0E-8C6B-77A1E2D3C4B5"};
        bytes = encode(payload).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["message_bytes"] = double(bytes);
}
BENCHMARK(BM_BuildFrameMessage)->Unit(benchmark::kMillisecond);

// The part the link does on the main loop when it sends: base64 and JSON of a prepared frame.
void BM_EncodeFrameMessage(benchmark::State& state) {
    const BitmapScreenImage screen = busyScreen();
    const QImage scaled = QtDataPreprocessor::resizeImage(QtDataPreprocessor::toQImage(screen));
    const ServerPayload payload{PayloadType::screen, std::nullopt,
                                screenDataFromImage(scaled, 0.8F), metadata(),
                                "5D0C2B7E-1A44-4F0E-8C6B-77A1E2D3C4B5"};
    for (auto _ : state) benchmark::DoNotOptimize(encode(payload));
}
BENCHMARK(BM_EncodeFrameMessage)->Unit(benchmark::kMillisecond);

void BM_EncodeAudioBlock(benchmark::State& state) {
    AudioSample sample{1'700'000'000.0, 0.1F, std::vector<int16_t>(1600), 16000};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-12000, 12000);
    for (auto& s : sample.buffer) s = int16_t(value(random));
    for (auto _ : state) {
        ServerPayload payload{PayloadType::audio, DataPreprocessor::extractSamples(sample),
                              std::nullopt, metadata(), std::nullopt};
        benchmark::DoNotOptimize(encode(payload));
    }
}
BENCHMARK(BM_EncodeAudioBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velko
