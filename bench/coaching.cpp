// The contextual actions of one analysis cycle late in a long call: `generateIntegratedActions`
// over the newest 50 of 1,500 segments, with the real stage detector, objection engine and
// objection actions (switched on, as while listening), with the neutral topic engine and with the
// app's WordNet topic extractor; the screen engines are the neutral ones the app runs today. Each
// timed cycle comes 8 s after the last with one new segment,
// so no gathered context is reused, and the segments arrive newest first, as the memory ranks
// them. Goal: under 5 ms on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "QuietLog.h"
#include "RecordedCall.h"
#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/ObjectionDetectionEngine.h"
#include "analysis/stages/ObjectionIntegrationManager.h"
#include "analysis/topics/TopicEntityExtractor.h"
#include "coaching/EnhancedContextGatherer.h"
#include "coaching/IntegratedActionGenerator.h"
#include "platform/ManualMainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/TaskPool.h"
#include "platform/language/WordNetTagger.h"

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

// The cycle's segments: the newest `cycleWindow` of the call, newest first, as the memory ranks
// them. The stage detector's similar-conversation query searches the whole call (reported apart
// without it, so that the store's share shows).
std::vector<ConversationSegment> cycleWindowOf(const RecordedCall& call) {
    auto window = call.newest(cycleWindow);
    std::reverse(window.begin(), window.end());
    return window;
}

void cycleOfALongCall(benchmark::State& state, bool searchesStore, bool extractsTopics) {
    QuietLog quiet;
    ManualMainLoop loop;
    TaskPool pool(1);
    NotificationCenter notifications;
    RecordedCall call;
    call.searchesStore = searchesStore;
    stages::ConversationStageDetector detector(
        {loop, pool, notifications, call, [&] { return cycleWindowOf(call); }});
    stages::ObjectionDetectionEngine objections(
        {loop, detector, [&] { return cycleWindowOf(call); }});
    stages::ObjectionIntegrationManager objectionActions(
        {loop, notifications, objections.currentObjection});
    objectionActions.startObjectionIntegration();
    AnalysisEngines& neutral = AnalysisEngines::neutral();
    static const WordNetTagger tagger;  // read once per process, outside the timing
    topics::TopicEntityExtractor extractor(tagger, loop.clock());
    TopicEntityExtractor& topicEngine = extractsTopics ? extractor : neutral.topics;
    coaching::EnhancedContextGatherer gatherer(
        {objections, topicEngine, detector, neutral.personalization, neutral.screen}, loop.clock());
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
        const auto window = cycleWindowOf(call);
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
    cycleOfALongCall(state, true, false);
}
void BM_GenerateIntegratedActionsWithoutStoreSearch(benchmark::State& state) {
    cycleOfALongCall(state, false, false);
}
void BM_GenerateIntegratedActionsWithTopicsWithoutStoreSearch(benchmark::State& state) {
    cycleOfALongCall(state, false, true);
}

BENCHMARK(BM_GenerateIntegratedActions)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_GenerateIntegratedActionsWithoutStoreSearch)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(BM_GenerateIntegratedActionsWithTopicsWithoutStoreSearch)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

}  // namespace
}  // namespace velko
