// Stage and objection detection for one new segment of a call of 150 or 1,500 segments, one
// every 4 s. The detector's transcript window keeps the last ten minutes and the memory hands out
// its 15 most recent segments, so the engines' cost should not grow with the call. The similar-
// conversation query runs the vector store's own text search over the whole call (its in-memory
// path), reported apart so that the store's share shows.
#include <benchmark/benchmark.h>

#include <vector>

#include "QuietLog.h"
#include "RecordedCall.h"
#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/ObjectionDetectionEngine.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t memoryWindow = 15;
const char* const lines[] = {"What does the rollout cost for two teams?",
                             "Security reviews usually take a month on our side",
                             "Could you show the integration with our CRM",
                             "We need to decide on the budget before Friday"};

void newSegmentOfALongCall(benchmark::State& state, bool searchesStore) {
    QuietLog quiet;
    ManualMainLoop loop;
    TaskPool pool(2);
    NotificationCenter notifications;
    RecordedCall call;
    call.searchesStore = searchesStore;
    stages::ConversationStageDetector detector(
        {loop, pool, notifications, call, [&] { return call.newest(memoryWindow); }});
    stages::ObjectionDetectionEngine objections(
        {loop, detector, [&] { return call.newest(memoryWindow); }});

    const auto count = static_cast<std::size_t>(state.range(0));
    // Once the call has its length, its oldest segment goes as a new one comes, so the timed
    // segments all meet a call of the same length.
    auto say = [&](std::size_t i) {
        const std::string text = lines[i % 4];
        call.segments.write([&](auto& all) {
            if (all.size() == count) all.erase(all.begin());
            all.push_back({"SEG-" + std::to_string(i),
                           text,
                           i % 2 ? "Dana" : "Sam",
                           loop.clock().wallNow(),
                           {},
                           {}});
        });
        detector.processTranscript(text);
        loop.runUntilIdle();
        loop.advance(4s);
    };
    for (std::size_t i = 0; i < count; ++i) say(i);

    std::size_t next = count;
    for (auto _ : state) {
        say(next);
        const auto found = objections.detect(lines[next % 4], call.newest(memoryWindow));
        benchmark::DoNotOptimize(found);
        ++next;
    }
    state.counters["call_segments"] = static_cast<double>(count);
}

void BM_NewSegment(benchmark::State& state) {
    newSegmentOfALongCall(state, true);
}
void BM_NewSegmentWithoutStoreSearch(benchmark::State& state) {
    newSegmentOfALongCall(state, false);
}

// The CPU column counts every thread of the process: the detector's work runs on the pool.
void segmentCounts(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(150)
        ->Arg(1500)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
}

BENCHMARK(BM_NewSegment)->Apply(segmentCounts);
BENCHMARK(BM_NewSegmentWithoutStoreSearch)->Apply(segmentCounts);

}  // namespace
}  // namespace velko
