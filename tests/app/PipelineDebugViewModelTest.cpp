/*
 * Drives PipelineDebugViewModel with doubles for its metrics source and its connection link, a
 * real RequestThrottler, the test environment's defaults and a main loop that moves only when a
 * test advances it. Each test builds the view model through the fixture's make and feeds it
 * snapshots, link states or timer ticks. It then reads the values the view model publishes. The
 * monitor double counts snapshots and resets, so tests can tell when the view model pulls from it.
 * Fixed random steps make the wandering figures deterministic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/Json.h"

#include "app/PipelineDebugViewModel.h"
#include "platform/Subject.h"
#include "support/TestEnvironment.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using Stage = PipelineStage;
using Color = PipelineDebugViewModel::LatencyStatusColor;
using StageMetric = PipelineDebugViewModel::StageMetric;

// The performance monitor as its displays see it: reports when the test sends them, a snapshot of
// the statistics it holds, and a reset that clears them before the next snapshot is served.
class MonitorDouble final : public PipelineMetricsSource {
public:
    explicit MonitorDouble(MainLoop& loop) : reports(loop) {}

    Stream<PipelineMetrics> metricsPublisher() const override { return reports.stream(); }
    // The interface makes this const, so the counter is mutable; every pull counts, which lets
    // tests see how many snapshots the view model took.
    PipelineMetrics currentMetrics() const override {
        ++snapshotsTaken;
        return current;
    }
    // Only the latency, the flag and the stages are cleared; the budget stays, so a snapshot after
    // a reset still shows a 200 ms budget.
    void resetStatistics() override {
        ++resets;
        current.totalLatency = 0;
        current.exceedsBudget = false;
        current.stageMetrics.clear();
    }

    Subject<PipelineMetrics> reports;
    // A latency of 0.05 s against a 0.2 s budget, so a first snapshot reads as 50 ms of 200 ms.
    PipelineMetrics current{{}, 0.05, 0.2, {}, false};
    mutable int snapshotsTaken = 0;
    int resets = 0;
};

// The server link's state: the current one to each new subscriber, then every change.
class LinkDouble final : public ConnectionStateSource {
public:
    // Starts at a default ConnectionState, and each new subscriber gets the current value before
    // any change.
    explicit LinkDouble(MainLoop& loop) : state(ConnectionState{}, loop) {}
    Stream<ConnectionState> connectionStateSubject() const override { return state.stream(); }

    Published<ConnectionState> state;
};

// The same steps every time, and the ranges they were drawn from.
class SteppedRandom final : public PipelineDebugViewModel::RandomSource {
public:
    SteppedRandom(double cpu, int memory) : cpuStep(cpu), memoryStep(memory) {}
    // Records the range it was asked for and ignores it, so the view model's clamping, not the
    // draw, decides where the figures end up.
    double uniformReal(double low, double high) override {
        ranges.emplace_back(low, high);
        return cpuStep;
    }
    int uniformInt(int low, int high) override {
        ranges.emplace_back(low, high);
        return memoryStep;
    }

    double cpuStep;
    int memoryStep;
    std::vector<std::pair<double, double>> ranges;
};

// Fields in aggregate order: an empty first member, total latency and budget in seconds, the
// stages, and the monitor's over-budget flag.
PipelineMetrics snapshot(double latency, double budget, bool exceeds = false,
                         std::vector<PipelineMetrics::StageMetric> stages = {}) {
    return {{}, latency, budget, std::move(stages), exceeds};
}

class PipelineDebugTest : public ::testing::Test {
protected:
    // Keeps a raw pointer to the random source before the view model takes ownership; it stays
    // valid only until the next make or viewModel.reset.
    PipelineDebugViewModel& make(double cpuStep = 0, int memoryStep = 0) {
        auto stepped = std::make_unique<SteppedRandom>(cpuStep, memoryStep);
        random = stepped.get();
        viewModel = std::make_unique<PipelineDebugViewModel>(
            PipelineDebugViewModel::Services{monitor, link, throttler, env.defaults, env.loop},
            std::move(stepped));
        return *viewModel;
    }

    test::TestEnvironment env;
    ErrorManager errors{env.loop};
    RequestThrottler throttler{env.loop, errors};
    MonitorDouble monitor{env.loop};
    LinkDouble link{env.loop};
    SteppedRandom* random = nullptr;
    std::unique_ptr<PipelineDebugViewModel> viewModel;
};

TEST_F(PipelineDebugTest, ASnapshotBecomesWholeMillisecondsFractionsAndAColour) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    constexpr int64_t least = std::numeric_limits<int64_t>::min();
    // clang-format off
    struct Case {
        const char* name;
        double latency, budget; bool exceeds;
        int64_t latencyMs, budgetMs; double percentage; Color color;
    };
    // Latency becomes whole milliseconds with the fraction cut off (12.7 ms gives 12), and the
    // percentage is latency over budget. The colour is red when the monitor flags the budget,
    // yellow above 0.8 and green otherwise. A zero budget gives infinity and so yellow, while 0/0
    // gives NaN and stays green. Infinite or huge negative latencies saturate to the int64 limits,
    // and NaN becomes 0 ms.
    const std::vector<Case> cases{
        {"well within",             0.05,   0.2,  false, 50,    200,  0.25,  Color::green},
        {"fraction cut off",        0.0127, 0.1,  false, 12,    100,  0.127, Color::green},
        {"at 80 % is still green",  0.08,   0.1,  false, 80,    100,  0.8,   Color::green},
        {"above 80 %",              0.085,  0.1,  false, 85,    100,  0.85,  Color::yellow},
        {"the monitor's own flag",  0.05,   0.1,  true,  50,    100,  0.5,   Color::red},
        {"zero budget",             0.01,   0,    false, 10,    0,    inf,   Color::yellow},
        {"nothing at all",          0,      0,    false, 0,     0,    nan,   Color::green},
        {"an endless latency",      inf,    0.1,  true,  most,  100,  inf,   Color::red},
        {"no number",               nan,    0.1,  false, 0,     100,  nan,   Color::green},
        {"beyond every integer",    -1e300, 0.1,  false, least, 100,  -1e301, Color::green},
    };
    // clang-format on
    auto& model = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.updatePipelineMetrics(snapshot(c.latency, c.budget, c.exceeds));
        EXPECT_EQ(model.totalLatencyMs().get(), c.latencyMs);
        EXPECT_EQ(model.totalLatencyBudgetMs().get(), c.budgetMs);
        // NaN never equals itself, so NaN rows are checked with isnan.
        if (std::isnan(c.percentage)) {
            EXPECT_TRUE(std::isnan(model.totalLatencyPercentage().get()));
        } else {
            EXPECT_DOUBLE_EQ(model.totalLatencyPercentage().get(), c.percentage);
        }
        EXPECT_EQ(model.totalLatencyExceedsBudget().get(), c.exceeds);
        EXPECT_EQ(model.latencyStatusColor(), c.color);
    }
}

TEST_F(PipelineDebugTest, StagesAreListedByName) {
    auto& model = make();
    // The stages arrive unsorted. Display's 16.9 ms is cut to 16 ms with its flag passed through,
    // and the server's zero budget gives an infinite percentage.
    model.updatePipelineMetrics(snapshot(0.2, 0.3, false,
                                         {{Stage::displayUpdate, 0.0169, 0.016, true},
                                          {Stage::capture, 0.010, 0.020, false},
                                          {Stage::serverProcessing, 0.05, 0, false}}));
    const auto stages = model.stageMetrics().get();
    ASSERT_EQ(stages.size(), 3u);
    // Capture: 10 ms of a 20 ms budget, so 0.5.
    EXPECT_EQ(stages[0], (StageMetric{"Capture", 10, 20, false, 0.5}));
    EXPECT_EQ(stages[1].name, "Display");
    EXPECT_EQ(stages[1].latencyMs, 16);
    EXPECT_EQ(stages[1].budgetMs, 16);
    EXPECT_TRUE(stages[1].exceedsBudget);
    EXPECT_DOUBLE_EQ(stages[1].percentage, 0.0169 / 0.016);
    EXPECT_EQ(stages[2].name, "Server");
    EXPECT_TRUE(std::isinf(stages[2].percentage));

    std::vector<PipelineMetrics::StageMetric> all;
    // displayUpdate is the last enum value, so this builds one entry per stage, eight in all.
    for (int i = 0; i <= static_cast<int>(Stage::displayUpdate); ++i) {
        all.push_back({static_cast<Stage>(i), 0.001, 0.01, false});
    }
    int published = 0;
    // dropFirst skips the value replayed at subscription, so only publications caused by the
    // update are counted.
    auto counter =
        model.stageMetrics().stream().dropFirst().subscribe([&](const auto&) { ++published; });
    model.updatePipelineMetrics(snapshot(0.1, 0.3, false, all));
    std::vector<std::string> names;
    for (const auto& stage : model.stageMetrics().get()) names.push_back(stage.name);
    // Sorted by display name, not by enum order.
    EXPECT_EQ(names,
              (std::vector<std::string>{"AIAnalysis", "Capture", "Display", "FastFeedback",
                                        "Preprocess", "Response", "Server", "Transmission"}));
    EXPECT_EQ(published, 1);  // the sorted list in one assignment
}

TEST_F(PipelineDebugTest, TheSnapshotRateIsMeasuredOverWindowsOfAtLeastASecond) {
    auto& model = make();
    model.startMonitoring();  // the first snapshot counts; the first tick only opens a window
    // startMonitoring pulls one snapshot at once, which gives 50 ms from the monitor's initial
    // values and a frame count of 1.
    EXPECT_EQ(monitor.snapshotsTaken, 1);
    EXPECT_EQ(model.frameCount(), 1);
    EXPECT_EQ(model.lastFrameTime(), env.loop.clock().now());
    EXPECT_EQ(model.totalLatencyMs().get(), 50);

    // Each pushed report is a frame, so 1 + 3 = 4 frames in the first second give 4.0 fps at the
    // tick, which then zeroes the count.
    for (int i = 0; i < 3; ++i) monitor.reports.send(snapshot(0.1, 0.2));
    EXPECT_EQ(model.totalLatencyMs().get(), 100);
    env.loop.advance(1s);
    EXPECT_DOUBLE_EQ(model.fps().get(), 4.0);
    EXPECT_EQ(model.frameCount(), 0);

    env.loop.advance(500ms);
    // Set before the reset, but resetStatistics clears it, so the snapshot the view model pulls
    // shows 0 ms and no overrun; the reset therefore comes before the pull.
    monitor.current = snapshot(0.3, 0.2, true);
    model.resetMetrics();  // a new window, from the cleared statistics
    EXPECT_EQ(monitor.resets, 1);
    EXPECT_EQ(model.totalLatencyMs().get(), 0);
    EXPECT_FALSE(model.totalLatencyExceedsBudget().get());
    EXPECT_EQ(model.frameCount(), 1);

    env.loop.advance(500ms);  // half a second into the window: nothing measured yet
    EXPECT_DOUBLE_EQ(model.fps().get(), 4.0);
    EXPECT_EQ(model.frameCount(), 1);
    env.loop.advance(1s);
    // The window opened at 1.5 s closes at 3 s with one frame, so 1 / 1.5 fps.
    EXPECT_DOUBLE_EQ(model.fps().get(), 1 / 1.5);
    env.loop.advance(1s);
    // A full second with no frames.
    EXPECT_DOUBLE_EQ(model.fps().get(), 0.0);
}

TEST_F(PipelineDebugTest, CpuAndMemoryFiguresWanderWithinTheirBounds) {
    // clang-format off
    struct Case { const char* name; double cpuStep; int memoryStep; double cpu; int memory; };
    // Starting from 15.0 CPU and 150 MB, one step of 2.5 and 7 gives 17.5 and 157. Sixty seconds
    // of constant steps pin the figures at the bounds of 5 to 30 and 50 to 300.
    const std::vector<Case> cases{
        {"one step up",          2.5,  7,   17.5, 157},
        {"rising for good",      5.0,  10,  30.0, 300},
        {"falling for good",    -5.0, -10,  5.0,  50},
        {"standing still",       0.0,  0,   15.0, 150},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each make builds a fresh view model with its own stepped source, so every case starts
        // from the same figures.
        auto& model = make(c.cpuStep, c.memoryStep);
        model.startMonitoring();  // one update at once
        // Every case but the first adds sixty seconds of ticks.
        if (std::string(c.name) != "one step up") env.loop.advance(60s);
        EXPECT_DOUBLE_EQ(model.cpuUsage().get(), c.cpu);
        EXPECT_EQ(model.memoryUsageMB().get(), c.memory);
    }
    // Each tick draws one CPU step from -5 to 5 and one memory step from -10 to 10.
    EXPECT_EQ(random->ranges.front(), (std::pair<double, double>{-5.0, 5.0}));
    EXPECT_EQ(random->ranges.back(), (std::pair<double, double>{-10, 10}));
    // random points at the last case's source: the immediate update plus sixty ticks, with two
    // draws each, gives 122.
    EXPECT_EQ(random->ranges.size(), 2u * 61);
}

TEST_F(PipelineDebugTest, TheConnectionStateReadsAsText) {
    // clang-format off
    const std::vector<std::pair<ConnectionState, std::string>> texts{
        {{ConnectionState::Case::disconnected}, "Disconnected"},
        {{ConnectionState::Case::connecting},   "Connecting"},
        {{ConnectionState::Case::connected},    "Connected"},
        {{ConnectionState::Case::failed},       "Failed"},
        {ConnectionState::reconnecting(2, 5),   "Reconnecting (2/5)"},
        {ConnectionState::reconnecting(12, 10), "Reconnecting (12/10)"},
    };
    // clang-format on
    for (const auto& [state, text] : texts) {
        // Static. Attempt counts past the maximum are printed as given, 12/10.
        EXPECT_EQ(PipelineDebugViewModel::connectionStateText(state), text);
    }

    link.state.set({ConnectionState::Case::connected});
    auto& model = make();
    // Before startMonitoring the view model has not subscribed, so the link's connected state has
    // not reached it.
    EXPECT_FALSE(model.isConnected().get());
    model.startMonitoring();  // the link's current state comes first
    EXPECT_EQ(model.connectionState().get(), "Connected");
    EXPECT_TRUE(model.isConnected().get());

    // Later changes arrive as they are set, and any state but connected clears isConnected.
    link.state.set(ConnectionState::reconnecting(3, 5));
    EXPECT_EQ(model.connectionState().get(), "Reconnecting (3/5)");
    EXPECT_FALSE(model.isConnected().get());
    link.state.set({ConnectionState::Case::failed});
    EXPECT_EQ(model.connectionState().get(), "Failed");
}

TEST_F(PipelineDebugTest, TheThrottlersFiguresAreReadOnlyWhileUseGPT4IsOn) {
    // The permit is held for the whole test, which shows in the status as one active request and
    // one per minute.
    const ThrottlePermit busy = throttler.acquirePermit(RequestPriority::normal);
    auto& model = make();
    model.startMonitoring();
    // Three seconds of ticks with UseGPT4 unset leave the throttler's figures empty.
    env.loop.advance(3s);
    EXPECT_EQ(model.gpt4Status().get(), "");
    EXPECT_EQ(model.gpt4QueueSize().get(), 0);
    EXPECT_EQ(model.gpt4Efficiency().get(), 0.0);

    env.defaults.set("UseGPT4", true);
    // Once the default is on, the next tick reads the throttler; efficiency is the requests of the
    // last minute over the per-minute limit.
    env.loop.advance(1s);
    EXPECT_EQ(model.gpt4Status().get(), "1 active, 1/min");
    EXPECT_EQ(model.gpt4QueueSize().get(), 0);
    EXPECT_DOUBLE_EQ(model.gpt4Efficiency().get(), 1.0 / RequestThrottler::maxRequestsPerMinute);
}

TEST_F(PipelineDebugTest, MonitoringEndsWithTheViewModelAndAStartOverFollowsOnce) {
    auto& model = make();
    model.startMonitoring();
    // A second start leaves a single timer pending.
    model.startMonitoring();
    EXPECT_EQ(env.loop.pendingTimerCount(), 1u);
    const int before = model.frameCount();
    monitor.reports.send(snapshot(0.1, 0.2));
    EXPECT_EQ(model.frameCount(), before + 1);

    // Destroying the view model cancels its timer. The report, link change and ticks that follow
    // must reach nothing of the destroyed model.
    viewModel.reset();
    EXPECT_EQ(env.loop.pendingTimerCount(), 0u);
    monitor.reports.send(snapshot(0.1, 0.2));
    link.state.set({ConnectionState::Case::connecting});
    env.loop.advance(2s);
}

}  // namespace
}  // namespace velko
