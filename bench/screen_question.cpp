// From a submitted screen question to the request that carries the 1920x1080 screenshot leaving
// for the model: the real grab of the main monitor of $DISPLAY (run it under the tests' Xvfb),
// the PNG and its data URL, and the request to a local chat-completions server. Goal: under
// 0.3 s, before the progress tip.
#include <benchmark/benchmark.h>

#include <chrono>

#include "QuietLog.h"
#include "llm/LocalOpenAI.h"
#include "platform/ManualMainLoop.h"
#include "platform/TaskPool.h"
#include "platform/screen/TestTextRecognizer.h"
#include "platform/screen/X11ScreenGrabber.h"
#include "screen/ScreenCaptureManager.h"
#include "screen/SpotlightQuestionPipeline.h"
#include "support/ChatCompletionsReplies.h"

namespace velko {
namespace {

void BM_ScreenQuestionToRequest(benchmark::State& state) {
    const QuietLog quiet;
    ManualMainLoop loop;
    TaskPool pool;
    NotificationCenter notifications;
    test::LocalOpenAI llm{loop};
    llm.server.setDefaultResponse(test::ChatCompletionsReplies::completion("It shows a chart."));
    X11ScreenGrabber grabber;
    TestTextRecognizer recognizer;
    ErrorManager errors{loop};
    Published<std::vector<std::string>> topics{{}, loop};
    ScreenCaptureManager capture{{loop,
                                  pool,
                                  grabber,
                                  recognizer,
                                  errors,
                                  PipelineTiming::none(),
                                  [] { return true; },
                                  {},
                                  topics,
                                  [] { return std::vector<ConversationSegment>{}; }}};
    SpotlightQuestionPipeline pipeline{{loop, pool, notifications,
                                        [&capture] { return capture.captureScreenForSpotlight(); },
                                        llm.client}};
    std::uint64_t answered = 0;
    const Subscription done =
        pipeline.questionFinished().subscribe([&answered](std::uint64_t) { ++answered; });
    for (auto _ : state) {
        const std::size_t before = llm.server.requestCount();
        pipeline.askQuestion("show the chart", {});
        loop.runUntil([&] { return llm.server.requestCount() > before; });
        state.PauseTiming();
        loop.runUntil([&] { return answered == before + 1; });
        loop.advance(std::chrono::seconds(1));
        state.ResumeTiming();
    }
    if (llm.server.lastRequest()->body.find("data:image/png;base64,") == std::string::npos) {
        state.SkipWithError("no screenshot went with the question");
    }
}
// The first question of a worker thread also opens its X connection and shared memory.
BENCHMARK(BM_ScreenQuestionToRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
}  // namespace velko
