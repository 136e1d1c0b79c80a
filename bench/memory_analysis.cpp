// One analysis step without the model call: the context store's weighted window over a call of
// 100 or 1,500 segments, then the orchestration and the summary prompt over that window. The
// window holds at most 15 segments, so the cost should stay flat as the call grows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "QuietLog.h"
#include "memory/analysis/EnhancedSummaryContext.h"
#include "memory/analysis/IntelligenceOrchestrator.h"
#include "memory/analysis/SummaryPrompt.h"
#include "memory/analysis/WeightedSegmentSource.h"
#include "platform/Log.h"
#include "platform/ManualMainLoop.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

constexpr size_t weightedWindow = 15;

// The store's side: the whole call, of which it hands out the most recent segments.
class RecordedCall final : public WeightedSegmentSource {
public:
    RecordedCall(size_t count, WallTime now) {
        const char* lines[] = {"What does the rollout cost for two teams?",
                               "Security reviews usually take a month on our side",
                               "Could you show the integration with our CRM",
                               "We need to decide on the budget before Friday"};
        for (size_t i = 0; i < count; ++i) {
            segments_.push_back({"SEG-" + std::to_string(i), lines[i % 4],
                                 i % 2 ? "Dana" : "Sam",
                                 now - std::chrono::seconds(2 * (count - i)), {}, {}});
        }
    }
    std::vector<ConversationSegment> getTemporallyWeightedSegments() override {
        std::vector<ConversationSegment> window(segments_.end() - static_cast<std::ptrdiff_t>(
                                                    std::min(weightedWindow, segments_.size())),
                                                segments_.end());
        std::reverse(window.begin(), window.end());
        return window;
    }

private:
    std::vector<ConversationSegment> segments_;
};

void BM_AnalysisStepWithoutModelCall(benchmark::State& state) {
    const QuietLog quiet;
    ManualMainLoop loop;
    NotificationCenter center;
    ContextCacheManager cache{loop, center};
    IntelligenceOrchestrator orchestrator{AnalysisEngines::shared(), cache, PipelineTiming::none(),
                                          center, loop.clock()};
    RecordedCall call(static_cast<size_t>(state.range(0)), loop.clock().wallNow());
    for (auto _ : state) {
        const auto segments = call.getTemporallyWeightedSegments();
        std::vector<std::string> texts;
        for (const auto& segment : segments) texts.push_back(segment.text);
        const auto result = orchestrator.orchestrateIntelligence(Text::joined(texts, " "), segments);
        EnhancedSummaryContext context{result.topics, result.entities, result.objections,
                                       result.stage,  {},              std::nullopt,
                                       {}};
        benchmark::DoNotOptimize(
            buildEnhancedSummaryPrompt(segments, context, loop.clock().wallNow()));
    }
}
BENCHMARK(BM_AnalysisStepWithoutModelCall)->Arg(100)->Arg(1500)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velko
