// Hot paths of the platform layer: posting to the main loop, notification dispatch, guarded reads.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "platform/Guarded.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"

namespace velko {
namespace {

// Each iteration posts 100 blocks and then drains the loop, so items processed is the number of
// blocks run over all iterations: 1,000 iterations give 100,000.
void BM_PostAndRunOnMainLoop(benchmark::State& state) {
    ManualMainLoop loop;
    int64_t ran = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) loop.post([&] { ++ran; });
        loop.runUntilIdle();
    }
    state.SetItemsProcessed(ran);
}
BENCHMARK(BM_PostAndRunOnMainLoop);

// Four pool tasks each post 25 blocks from worker threads, 100 per iteration, so the loop's queue
// takes posts from other threads while this thread drains it; ran counts only the blocks the loop
// actually ran.
void BM_PostFromWorkers(benchmark::State& state) {
    ManualMainLoop loop;
    TaskPool pool(4);
    int64_t ran = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            pool.post([&] {
                for (int j = 0; j < 25; ++j) loop.post([&] { ++ran; });
            });
        }
        loop.runUntilIdle();
    }
    state.SetItemsProcessed(ran);
}
BENCHMARK(BM_PostFromWorkers);

constexpr Channel<NoPayload> benchPing{"BenchPing"};
constexpr Channel<std::string> benchText{"BenchText"};

// Arg(1) and Arg(16) set the observer count, and each observer call adds one to received, so with
// 16 observers the items figure counts observer calls rather than posts.
void BM_DirectNotificationDispatch(benchmark::State& state) {
    NotificationCenter center;
    int64_t received = 0;
    std::vector<ObserverToken> tokens;
    for (int i = 0; i < state.range(0); ++i) {
        tokens.push_back(center.observeDirect(benchPing, [&] { ++received; }));
    }
    for (auto _ : state) center.post(benchPing);
    state.SetItemsProcessed(received);
}
BENCHMARK(BM_DirectNotificationDispatch)->Arg(1)->Arg(16);

// The observer is registered with the loop, and each iteration drains it after its 100 posts, so
// received counts the string deliveries that ran there.
void BM_BlockNotificationDispatch(benchmark::State& state) {
    ManualMainLoop loop;
    NotificationCenter center;
    int64_t received = 0;
    auto token = center.observe(benchText, loop, [&](const std::string&) { ++received; });
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) center.post(benchText, "payload");
        loop.runUntilIdle();
    }
    state.SetItemsProcessed(received);
}
BENCHMARK(BM_BlockNotificationDispatch);

// The sum goes to DoNotOptimize so the timed reads are not discarded; Threads(4) runs the same
// function on four threads at once.
void BM_GuardedRead(benchmark::State& state) {
    Guarded<std::map<std::string, int>> cache(std::map<std::string, int>{{"a", 1}, {"b", 2}});
    int64_t sum = 0;
    for (auto _ : state) {
        sum += cache.read([](const auto& map) { return map.at("b"); });
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_GuardedRead)->Threads(1)->Threads(4);

}  // namespace
}  // namespace velko
