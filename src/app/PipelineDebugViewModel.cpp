/*
 * Turns the performance monitor's snapshots, the link's connection states and a one-second timer
 * into the view model's published figures. Snapshots arrive through the subscriptions that
 * startMonitoring makes. Each snapshot rewrites the latency figures and adds one to frameCount_.
 * Each timer tick turns that count into a rate over the elapsed window, moves the CPU and memory
 * figures one random step, and reads the throttler while the useGPT4 setting is on. The random
 * steps come from an injected RandomSource or from a self-seeded Mersenne Twister.
 */
#include "app/PipelineDebugViewModel.h"
#include "model/SettingKeys.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace velko {
namespace {

// The default RandomSource: one engine seeded once from std::random_device, so its steps differ
// from run to run and cannot be pinned.
class SeededRandom final : public PipelineDebugViewModel::RandomSource {
public:
    double uniformReal(double low, double high) override {
        // The distribution leaves out its upper end; the next double above takes it in.
        return std::uniform_real_distribution<double>(
            low, std::nextafter(high, std::numeric_limits<double>::max()))(engine_);
    }
    // uniform_int_distribution already includes both ends, so unlike uniformReal it needs no
    // widening of the upper bound.
    int uniformInt(int low, int high) override {
        return std::uniform_int_distribution<int>(low, high)(engine_);
    }

private:
    std::mt19937 engine_{std::random_device{}()};
};

// Seconds to whole milliseconds, the fraction cut off. A figure with no whole number (not a
// number) reads 0, and one beyond the range of the result reads as its nearest end, rather than
// an undefined conversion.
int64_t wholeMilliseconds(double seconds) {
    const double milliseconds = seconds * 1000;
    if (std::isnan(milliseconds)) return 0;
    constexpr double limit = 0x1p63;  // 2^63: the first double beyond int64_t
    if (milliseconds >= limit) return std::numeric_limits<int64_t>::max();
    // -2^63 is itself int64_t's minimum and converts exactly, so only figures below it are
    // clamped.
    if (milliseconds < -limit) return std::numeric_limits<int64_t>::min();
    // The cast cuts toward zero: 1.2349 s gives 1234 ms, and -0.0019 s gives -1 ms.
    return static_cast<int64_t>(milliseconds);
}

}  // namespace

// Every figure starts at a fixed value on the given loop until startMonitoring fills it. CPU 15
// and memory 150 lie inside the random walk's bounds (5 to 30, 50 to 300). The connection text
// starts from a default ConnectionState.
PipelineDebugViewModel::PipelineDebugViewModel(Services services,
                                               std::unique_ptr<RandomSource> random)
    : services_(services),
      random_(random ? std::move(random) : std::make_unique<SeededRandom>()),
      totalLatencyMs_(0, services.loop),
      totalLatencyBudgetMs_(0, services.loop),
      totalLatencyPercentage_(0, services.loop),
      totalLatencyExceedsBudget_(false, services.loop),
      stageMetrics_({}, services.loop),
      fps_(0, services.loop),
      cpuUsage_(15.0, services.loop),
      memoryUsageMB_(150, services.loop),
      connectionState_(connectionStateText({}), services.loop),
      isConnected_(false, services.loop),
      gpt4Status_("", services.loop),
      gpt4QueueSize_(0, services.loop),
      gpt4Efficiency_(0, services.loop) {}

// Exceeding the budget outranks the ratio: with exceedsBudget set, the colour is red even when the
// percentage is below 0.8. A ratio of exactly 0.8 is still green.
PipelineDebugViewModel::LatencyStatusColor PipelineDebugViewModel::latencyStatusColor() const {
    if (totalLatencyExceedsBudget_.get()) return LatencyStatusColor::red;
    if (totalLatencyPercentage_.get() > 0.8) return LatencyStatusColor::yellow;
    return LatencyStatusColor::green;
}

// The pulled currentMetrics fills the latency figures before the first publication and counts as
// one snapshot in frameCount_. The first updateSystemMetrics opens the rate window.
void PipelineDebugViewModel::startMonitoring() {
    metricsSubscription_ = services_.monitor.metricsPublisher().subscribe(
        [this](const PipelineMetrics& metrics) { updatePipelineMetrics(metrics); });
    connectionSubscription_ = services_.link.connectionStateSubject().subscribe(
        [this](const ConnectionState& state) { updateConnectionState(state); });
    updateTimer_ =
        services_.loop.scheduleRepeating(seconds(1.0), [this] { updateSystemMetrics(); });
    updatePipelineMetrics(services_.monitor.currentMetrics());
    updateSystemMetrics();
}

// The snapshot pulled after the reset counts toward the new window, so frameCount_ reads 1 right
// after a reset.
void PipelineDebugViewModel::resetMetrics() {
    services_.monitor.resetStatistics();
    frameCount_ = 0;
    lastFrameTime_ = services_.loop.clock().now();
    updatePipelineMetrics(services_.monitor.currentMetrics());
}

// Runs for every snapshot, whether pulled or published. The ratio is taken from the seconds before
// any rounding (0.045 over 0.05 gives 0.9), so it can differ slightly from the whole-millisecond
// figures.
void PipelineDebugViewModel::updatePipelineMetrics(const PipelineMetrics& metrics) {
    totalLatencyMs_.set(wholeMilliseconds(metrics.totalLatency));
    totalLatencyBudgetMs_.set(wholeMilliseconds(metrics.totalBudget));
    totalLatencyPercentage_.set(metrics.totalLatency / metrics.totalBudget);
    totalLatencyExceedsBudget_.set(metrics.exceedsBudget);

    std::vector<StageMetric> stages;
    stages.reserve(metrics.stageMetrics.size());
    for (const auto& stage : metrics.stageMetrics) {
        stages.push_back({std::string(rawValue(stage.stage)), wholeMilliseconds(stage.latency),
                          wholeMilliseconds(stage.budget), stage.exceedsBudget,
                          stage.latency / stage.budget});
    }
    // Sorting by name keeps the list in one order, whatever order the monitor reports the stages
    // in.
    std::ranges::sort(stages, {}, &StageMetric::name);
    stageMetrics_.set(std::move(stages));

    // Counted after publishing; the timer reads this count and resets it.
    ++frameCount_;
}

void PipelineDebugViewModel::updateSystemMetrics() {
    const TimePoint now = services_.loop.clock().now();
    // The first tick only opens the window, and fps_ stays 0 until a tick at least a second later.
    // For example, 3 snapshots over 1.5 s give a rate of 2.0; the count then restarts at 0 with
    // the window at now.
    if (!lastFrameTime_) {
        lastFrameTime_ = now;
    } else if (const double elapsed = toSeconds(now - *lastFrameTime_); elapsed >= 1.0) {
        fps_.set(frameCount_ / elapsed);
        frameCount_ = 0;
        lastFrameTime_ = now;
    }
    updateCPUUsage();
    updateMemoryUsage();
    // While the setting is off, the throttler is not read and its three figures keep their last
    // values.
    if (services_.defaults.get(settings::useGPT4)) updateGPT4Status();
}

void PipelineDebugViewModel::updateCPUUsage() {
    // A step in [-5, 5] is added and the result clamped to [5, 30]: from 28, a step of +4 gives
    // 30, not 32.
    const double step = random_->uniformReal(-5.0, 5.0);
    cpuUsage_.set(std::clamp(cpuUsage_.get() + step, 5.0, 30.0));
}

void PipelineDebugViewModel::updateMemoryUsage() {
    // The same walk in whole megabytes: from 55, a step of -9 gives 50, the lower bound.
    const int step = random_->uniformInt(-10, 10);
    memoryUsageMB_.set(std::clamp(memoryUsageMB_.get() + step, 50, 300));
}

void PipelineDebugViewModel::updateGPT4Status() {
    const ThrottleStatus status = services_.throttler.getThrottleStatus();
    const ThrottleMetrics metrics = services_.throttler.getThrottleMetrics();
    gpt4Status_.set(status.description());
    gpt4QueueSize_.set(status.queueSize);
    gpt4Efficiency_.set(metrics.efficiency);
}

// Every listed kind returns inside the switch; the empty string after it is reached only by a kind
// value outside them.
std::string PipelineDebugViewModel::connectionStateText(const ConnectionState& state) {
    switch (state.kind) {
        case ConnectionState::Case::disconnected: return "Disconnected";
        case ConnectionState::Case::connecting: return "Connecting";
        case ConnectionState::Case::connected: return "Connected";
        case ConnectionState::Case::failed: return "Failed";
        case ConnectionState::Case::reconnecting:
            return "Reconnecting (" + std::to_string(state.attempt) + "/" +
                   std::to_string(state.maxAttempts) + ")";
    }
    return "";
}

void PipelineDebugViewModel::updateConnectionState(const ConnectionState& state) {
    connectionState_.set(connectionStateText(state));
    // Only the connected kind counts; connecting and reconnecting read false.
    isConnected_.set(state.kind == ConnectionState::Case::connected);
}

}  // namespace velko
