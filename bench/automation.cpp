// One iteration of the automation agent's loop, less the model's thinking: a 1920x1080 capture
// scaled to the tool's 1280x800 display, PNG, Base64, and the request with a ten-iteration
// history sent to a local Messages endpoint that answers at once. Goal: under 150 ms, small
// against the 3 s pause between requests.
#include <benchmark/benchmark.h>

#include "platform/Json.h"

#include "QuietLog.h"
#include "automation/ClaudeAutomationManager.h"
#include "platform/VirtualClock.h"
#include "platform/input/TestSyntheticInput.h"
#include "screen/BitmapScreenImage.h"
#include "support/FakeHttpServer.h"

namespace {

using nlohmann::json;
using namespace velko;
using namespace velko::automation;

class NoHotKeys final : public HotKeyPause {
public:
    void suspendHotKeys() override {}
    void restoreHotKeys() override {}
};

// A desktop-like picture: panels, text-like rows and a gradient, not a flat fill that PNG
// compresses to nothing.
ScreenBitmap desktop() {
    ScreenBitmap bitmap(1920, 1080, 235);
    for (int y = 0; y < 1080; ++y) {
        for (int x = 0; x < 1920; ++x) {
            auto* pixel = &bitmap.rgb[(static_cast<std::size_t>(y) * 1920 + x) * 3];
            const bool glyph = (y % 18 < 11) && ((x * 7 + y * 3) % 13 < 5) && x % 600 > 40;
            pixel[0] = glyph ? 20 : static_cast<std::uint8_t>(200 + x % 40);
            pixel[1] = glyph ? 20 : static_cast<std::uint8_t>(210 + y % 30);
            pixel[2] = glyph ? 30 : 240;
        }
    }
    bitmap.fill({0, 0, 1920, 40}, 40, 40, 48);
    return bitmap;
}

void BM_LoopIteration(benchmark::State& state) {
    QuietLog quiet;
    velko::test::FakeHttpServer server;
    server.setDefaultResponse(velko::test::CannedResponse::json(R"({"content":[]})"));
    VirtualClock clock;
    TestSyntheticInput input;
    NoHotKeys hotKeys;
    ClaudeAutomationManager agent({HttpClient::shared(),
                                   clock,
                                   hotKeys,
                                   input,
                                   {},
                                   {},
                                   {},
                                   "key",
                                   ClaudeAutomationManager::messagesURL(server.baseUrl()),
                                   {}});
    const BitmapScreenImage image(desktop());
    json tenIterations = json::array();
    for (int i = 0; i < 10; ++i) {
        tenIterations.push_back(
            {{"role", "assistant"},
             {"content",
              json::array({{{"type", "tool_use"},
                            {"id", "t" + std::to_string(i)},
                            {"name", "computer"},
                            {"input", {{"action", "click"}, {"coordinate", {640, 400}}}}}})}});
        tenIterations.push_back(
            {{"role", "user"},
             {"content",
              json::array(
                  {{{"type", "tool_result"},
                    {"tool_use_id", "t" + std::to_string(i)},
                    {"content", "Action completed: Clicked at coordinates (640, 400)"}}})}});
    }
    for (auto _ : state) {
        auto history = json::array({ClaudeAutomationManager::firstMessage(
            ClaudeAutomationManager::loopPrompt("Open Mail"),
            ClaudeAutomationManager::encodeScreenshot(&image))});
        history.insert(history.end(), tenIterations.begin(), tenIterations.end());
        benchmark::DoNotOptimize(
            agent.sendMessagesRequest(ClaudeAutomationManager::requestBody(history)));
    }
    state.counters["request_bytes"] = static_cast<double>(server.lastRequest()->body.size());
}
BENCHMARK(BM_LoopIteration)->Unit(benchmark::kMillisecond);

}  // namespace
