// The contextual actions of one analysis cycle late in a long call: `generateIntegratedActions`
// over the newest 50 of 1,500 segments, with the real stage detector, objection engine and
// objection actions (switched on, as while listening); the topic and screen engines are the
// neutral ones the app runs today. Each timed cycle comes 8 s after the last with one new segment,
// so no gathered context is reused, and the segments arrive newest first, as the memory ranks
// them. Goal: under 5 ms on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "QuietLog.h"
#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/ObjectionDetectionEngine.h"
#include "analysis/stages/ObjectionIntegrationManager.h"
#include "coaching/EnhancedContextGatherer.h"
#include "coaching/IntegratedActionGenerator.h"
#include "platform/Guarded.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"
#include "vectorstore/RelevanceQuery.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t callLength = 1500;
constexpr std::size_t cycleWindow = 50;
const std::pair<const char*, const char*> turns[] = {
    {"You", "What does your onboarding look like for new agents today?"},
    {"Dana", "It takes weeks, and the problem is our support team is stretched"},
    {"You", "Our platform cuts that to days with guided training and a CRM integration"},
    {"Dana", "Honestly the price seems too expensive for our budget this quarter"},
    {"You", "Could we phase the rollout so the cost lands across two quarters?"},
    {"Dana", "Maybe, I need to check with my manager and the finance committee"},
};

// The call as the store keeps it: the stage detector's similar-conversation query searches all of
// it (the store's in-memory path; reported apart without it, so that the store's share shows), the
// engines' memory reads the cycle's window.
class Call final : public SimilarSegmentQuery {
public:
    std::vector<ConversationSegment> queryRelevantSegments(const std::string& query, int limit,
                                                           const TimeRange& range) override {
        if (!searchesStore) return {};
        return performTextSearch(query, segments.get(), static_cast<std::size_t>(limit), range);
    }
    // The newest `cycleWindow`, newest first.
    std::vector<ConversationSegment> window() const {
        return segments.read([](const auto& all) {
            const auto count = std::min(all.size(), cycleWindow);
            return std::vector<ConversationSegment>(all.rbegin(),
                                                    all.rbegin() + static_cast<long>(count));
        });
    }

    Guarded<std::vector<ConversationSegment>> segments;
    bool searchesStore = true;
};

void cycleOfALongCall(benchmark::State& state, bool searchesStore) {
    QuietLog quiet;
    ManualMainLoop loop;
    TaskPool pool(1);
    NotificationCenter notifications;
    Call call;
    call.searchesStore = searchesStore;
    stages::ConversationStageDetector detector(
        {loop, pool, notifications, call, [&] { return call.window(); }});
    stages::ObjectionDetectionEngine objections({loop, detector, [&] { return call.window(); }});
    stages::ObjectionIntegrationManager objectionActions(
        {loop, notifications, objections.currentObjection});
    objectionActions.startObjectionIntegration();
    AnalysisEngines& neutral = AnalysisEngines::neutral();
    coaching::EnhancedContextGatherer gatherer(
        {objections, neutral.topics, detector, neutral.personalization, neutral.screen},
        loop.clock());
    coaching::IntegratedActionGenerator generator(gatherer, neutral.topicCoaching,
                                                  objectionActions);

    std::size_t said = 0;
    const auto say = [&] {
        const auto& [speaker, text] = turns[said % std::size(turns)];
        call.segments.write([&](auto& all) {
            if (all.size() == callLength) all.erase(all.begin());
            all.push_back({"SEG-" + std::to_string(said),
                           text,
                           std::string(speaker),
                           loop.clock().wallNow(),
                           {},
                           {}});
        });
        ++said;
        loop.advance(8s);
    };
    while (said < callLength) say();

    // The slowest cycle too: a cycle that misses the goal now and then shows in no mean.
    std::chrono::duration<double, std::milli> slowest{};
    for (auto _ : state) {
        state.PauseTiming();
        say();
        const auto window = call.window();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto actions = generator.generateIntegratedActions(window);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        slowest = std::max(slowest, took);
        benchmark::DoNotOptimize(actions);
    }
    state.counters["slowest_ms"] = slowest.count();
    state.counters["call_segments"] = static_cast<double>(callLength);
    state.counters["cycle_segments"] = static_cast<double>(cycleWindow);
}

void BM_GenerateIntegratedActions(benchmark::State& state) {
    cycleOfALongCall(state, true);
}
void BM_GenerateIntegratedActionsWithoutStoreSearch(benchmark::State& state) {
    cycleOfALongCall(state, false);
}

BENCHMARK(BM_GenerateIntegratedActions)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_GenerateIntegratedActionsWithoutStoreSearch)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

}  // namespace
}  // namespace velko
