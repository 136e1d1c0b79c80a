// The throttler's admission path: one caller at a time, and many callers contending for the five
// running slots at once (the rest wait in its queue and are handed their permits on release).
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "QuietLog.h"
#include "llm/RequestThrottler.h"
#include "platform/Log.h"
#include "platform/ManualMainLoop.h"
#include "platform/TaskPool.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

// A fresh minute, so the 50-a-minute window never holds a round back.
void nextMinute(benchmark::State& state, ManualMainLoop& loop) {
    state.PauseTiming();
    loop.advance(61s);
    state.ResumeTiming();
}

void BM_AdmitOneCaller(benchmark::State& state) {
    const QuietLog quiet;
    ManualMainLoop loop;
    ErrorManager errors{loop};
    RequestThrottler throttler{loop, errors};
    int64_t admitted = 0;
    for (auto _ : state) {
        throttler.acquirePermit(RequestPriority::normal).release();
        if (++admitted % RequestThrottler::maxRequestsPerMinute == 0) nextMinute(state, loop);
    }
    state.SetItemsProcessed(admitted);
}
BENCHMARK(BM_AdmitOneCaller);

void BM_AdmitConcurrentCallers(benchmark::State& state) {
    const QuietLog quiet;
    ManualMainLoop loop;
    ErrorManager errors{loop};
    RequestThrottler throttler{loop, errors};
    const auto callers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<Future<void>> done;
        done.reserve(static_cast<size_t>(callers));
        for (int i = 0; i < callers; ++i) {
            done.push_back(TaskPool::shared().run([&throttler, i] {
                const auto priority = i % 2 ? RequestPriority::low : RequestPriority::normal;
                throttler.acquirePermit(priority).release();
            }));
        }
        for (const auto& caller : done) caller.get();
        nextMinute(state, loop);
    }
    state.SetItemsProcessed(state.iterations() * callers);
}
// At most 25 at once: five running and a full queue of twenty, so nobody is evicted.
BENCHMARK(BM_AdmitConcurrentCallers)->Arg(5)->Arg(15)->Arg(25)->UseRealTime();

}  // namespace
}  // namespace velko
