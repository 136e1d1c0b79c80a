// The performance monitor's timing path, which sits on the hot path of capture and analysis: one
// start and end on one thread, and the same from several threads at once; and the wire format's
// decoding of a feedback response and encoding of an audio block.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "QuietLog.h"
#include "link/PipelinePerformanceMonitor.h"
#include "link/ServerPayload.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace velko {
namespace {

class NoTips final : public SystemTips {
public:
    void showSystemTip(const std::string&, TipModel::TipType) override {}
};

// One monitor for every thread of a run, as the app has one.
struct MonitorFixture {
    ManualMainLoop loop;
    // Read only ("DebugMode"): nothing is written there.
    UserDefaults defaults{std::filesystem::temp_directory_path() / "velko-bench-link.json",
                          loop.clock()};
    NoTips tips;
    ErrorManager errors{loop};
    NotificationCenter center;
    PipelinePerformanceMonitor monitor{
        {loop, defaults, tips, errors, center, [] { return std::optional<uint64_t>(1); }}};
};

MonitorFixture* gFixture = nullptr;

void BM_TimeOneStage(benchmark::State& state) {
    const QuietLog quiet;
    if (state.thread_index() == 0) gFixture = new MonitorFixture();
    const std::string id = "bench-" + std::to_string(state.thread_index());
    for (auto _ : state) {
        gFixture->monitor.startTiming(PipelineStage::capture, id);
        gFixture->monitor.endTiming(PipelineStage::capture, id);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete gFixture;
        gFixture = nullptr;
    }
}
BENCHMARK(BM_TimeOneStage)->Threads(1)->Threads(4);

void BM_DecodeFeedback(benchmark::State& state) {
    const std::string message =
        R"({"type":"feedback","payload":{"id":"8C1E0F4A-7B8C-4D2E-9F10-0123456789AB",)"
        R"("message":"Ask about their timeline","tipType":"insight","confidence":0.82,)"
        R"("durationMs":50,"suggestions":["Pause","Ask"]},"timestamp":1700000000.5})";
    for (auto _ : state) benchmark::DoNotOptimize(decodeServerResponse(message));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}
BENCHMARK(BM_DecodeFeedback);

// A tenth of a second of 16 kHz audio.
void BM_EncodeAudioBlock(benchmark::State& state) {
    ServerPayload audio;
    audio.type = PayloadType::audio;
    audio.audioData = NetworkAudioData{std::vector<float>(1600, 0.125F), 16000, false, 0.1};
    audio.metadata = {1700000000.25, "desk",       "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                      "1.0",         std::nullopt, std::nullopt};
    for (auto _ : state) benchmark::DoNotOptimize(encode(audio));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeAudioBlock);

}  // namespace
}  // namespace velko
