// Topic extraction as the memory runs it: extractTopicsWithPatterns on every stored segment and
// again in every 8 s cycle, on WordNet's tagger. Goal: a 200-word segment in under 5 ms on one
// core (the cycle's analysis has a 200 ms budget). Loading WordNet's table, once per process,
// goal: under 1 s.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/text/Text.h"

#include "QuietLog.h"
#include "analysis/topics/TopicEntityExtractor.h"
#include "platform/language/WordNetLexicon.h"
#include "platform/language/WordNetTagger.h"

namespace velko {
namespace {

// 200 words of a sales call, names, numbers and punctuation included.
std::string twoHundredWords() {
    const std::string sentences[] = {
        "Thanks for taking the time today, Dana, I know the quarter is busy for Acme Corp. ",
        "Honestly the price seems too expensive for our budget this quarter. ",
        "Our competitor offers a discount, and we need approval from our finance director. ",
        "Could you show the integration with our CRM and the security review in Berlin? ",
        "The rollout would take about six weeks for two teams of 40 engineers. ",
        "If the pricing works, we could sign the contract before the deadline in March. ",
    };
    std::string text;
    int words = 0;
    for (int round = 0; words < 200; ++round) {
        for (const char c : sentences[round % 6]) {
            if (c == ' ' && ++words == 200) break;
            text += c;
        }
        text += ' ';
    }
    return text;
}

void extractTopicsWithPatterns(benchmark::State& state) {
    QuietLog quiet;
    static const WordNetTagger tagger;
    topics::TopicEntityExtractor extractor(tagger, Clock::system());
    const std::string text = twoHundredWords();
    extractor.extractTopicsWithPatterns(text);  // waits for the table once, outside the timing
    for (auto _ : state) {
        benchmark::DoNotOptimize(extractor.extractTopicsWithPatterns(text));
    }
    state.counters["words"] = static_cast<double>(Text::words(text).size());
}
BENCHMARK(extractTopicsWithPatterns)->Unit(benchmark::kMillisecond);

void loadWordNet(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(WordNetLexicon::load(WordNetLexicon::defaultFolder()));
    }
}
BENCHMARK(loadWordNet)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velko
