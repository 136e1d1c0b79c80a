// The weighting behind every read of the conversation so far: de-duplication by id and by
// compared text, scoring and the recent/historical split. 1,500 segments is a one-hour call (one
// segment every 2.4 s); 50 is what one session read of the vector store hands over.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "QuietLog.h"
#include "memory/TemporalWeighting.h"
#include "platform/Log.h"

namespace velko {
namespace {

const std::vector<std::string> phrases = {
    "Um so what does the rollout look like for the first quarter",
    "We&#x27;d need the security review done before we sign anything",
    "Uh honestly the budget is the main concern for our team right now",
    "Can you show me how the integration with our CRM would work",
    "That sounds great, let&#x27;s talk about the next steps then",
};

std::vector<ConversationSegment> oneCall(int count, WallTime now) {
    std::vector<ConversationSegment> segments;
    for (int i = 0; i < count; ++i) {
        const auto age = std::chrono::milliseconds(2400) * i;
        segments.push_back(
            {"segment-" + std::to_string(i),
             phrases[static_cast<std::size_t>(i) % phrases.size()] + " " + std::to_string(i),
             i % 3 == 0 ? std::optional<std::string>("You") : std::nullopt,
             now - age,
             {},
             std::nullopt});
    }
    return segments;
}

void BM_ApplyTemporalWeighting(benchmark::State& state) {
    const QuietLog quiet;
    const WallTime now = std::chrono::system_clock::now();
    const auto segments = oneCall(static_cast<int>(state.range(0)), now);
    for (auto _ : state) {
        auto weighted = applyTemporalWeighting(segments, now);
        benchmark::DoNotOptimize(weighted);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyTemporalWeighting)->Arg(50)->Arg(1500)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velko
