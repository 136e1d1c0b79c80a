#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/ConnectionStateSource.h"
#include "link/PipelineMetricsSource.h"
#include "llm/RequestThrottler.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/Subscription.h"
#include "platform/UserDefaults.h"

namespace velko {

// What a debug display of the live pipeline shows: the performance monitor's latencies against
// their budgets, the server link's state, how often metric snapshots arrive, CPU and memory
// figures, and the language-model throttler's status. The CPU and memory figures are not
// measured: they wander at random within fixed bounds, one step a second. Nothing creates one
// yet; it works once something calls startMonitoring().
//
// Main thread only. The subscriptions and the one-second timer end with the view model.
class PipelineDebugViewModel {
public:
    struct StageMetric {
        std::string name;  // the stage's raw value: "Capture", ..., "Display"
        int64_t latencyMs = 0;
        int64_t budgetMs = 0;
        bool exceedsBudget = false;
        double percentage = 0;  // latency over budget; 1.0 is exactly at budget

        bool operator==(const StageMetric&) const = default;
    };

    enum class LatencyStatusColor { green, yellow, red };

    // The steps of the simulated figures; tests pin them.
    class RandomSource {
    public:
        virtual ~RandomSource() = default;
        // Uniform over [low, high], both ends included.
        virtual double uniformReal(double low, double high) = 0;
        virtual int uniformInt(int low, int high) = 0;
    };

    struct Services {
        PipelineMetricsSource& monitor;
        ConnectionStateSource& link;
        const RequestThrottler& throttler;
        UserDefaults& defaults;  // "UseGPT4" switches the throttler's figures on
        MainLoop& loop;
    };

    // Without a random source the view model seeds one of its own.
    explicit PipelineDebugViewModel(Services services,
                                    std::unique_ptr<RandomSource> random = nullptr);
    PipelineDebugViewModel(const PipelineDebugViewModel&) = delete;
    PipelineDebugViewModel& operator=(const PipelineDebugViewModel&) = delete;

    const Published<int64_t>& totalLatencyMs() const { return totalLatencyMs_; }
    const Published<int64_t>& totalLatencyBudgetMs() const { return totalLatencyBudgetMs_; }
    const Published<double>& totalLatencyPercentage() const { return totalLatencyPercentage_; }
    const Published<bool>& totalLatencyExceedsBudget() const { return totalLatencyExceedsBudget_; }
    // Sorted by name.
    const Published<std::vector<StageMetric>>& stageMetrics() const { return stageMetrics_; }
    // Snapshots received per second, measured over windows of at least a second.
    const Published<double>& fps() const { return fps_; }
    const Published<double>& cpuUsage() const { return cpuUsage_; }         // within 5 to 30
    const Published<int>& memoryUsageMB() const { return memoryUsageMB_; }  // within 50 to 300
    const Published<std::string>& connectionState() const { return connectionState_; }
    const Published<bool>& isConnected() const { return isConnected_; }
    const Published<std::string>& gpt4Status() const { return gpt4Status_; }
    const Published<int>& gpt4QueueSize() const { return gpt4QueueSize_; }
    const Published<double>& gpt4Efficiency() const { return gpt4Efficiency_; }

    // Red over budget, yellow above 80 % of it, else green.
    LatencyStatusColor latencyStatusColor() const;

    // The current window of the snapshot rate: when it began, and the snapshots since.
    std::optional<TimePoint> lastFrameTime() const { return lastFrameTime_; }
    int frameCount() const { return frameCount_; }

    // Follows the monitor and the link, starts the one-second timer, and fills every figure once.
    // A second call starts over rather than following everything twice.
    void startMonitoring();
    // Clears the monitor's statistics and starts a new window of the snapshot rate.
    void resetMetrics();
    void updatePipelineMetrics(const PipelineMetrics& metrics);
    // One tick of the timer.
    void updateSystemMetrics();
    void updateCPUUsage();
    void updateMemoryUsage();
    void updateGPT4Status();

    // "Connected", "Reconnecting (2/5)", ...
    static std::string connectionStateText(const ConnectionState& state);

private:
    void updateConnectionState(const ConnectionState& state);

    Services services_;
    std::unique_ptr<RandomSource> random_;

    Published<int64_t> totalLatencyMs_;
    Published<int64_t> totalLatencyBudgetMs_;
    Published<double> totalLatencyPercentage_;
    Published<bool> totalLatencyExceedsBudget_;
    Published<std::vector<StageMetric>> stageMetrics_;
    Published<double> fps_;
    Published<double> cpuUsage_;
    Published<int> memoryUsageMB_;
    Published<std::string> connectionState_;
    Published<bool> isConnected_;
    Published<std::string> gpt4Status_;
    Published<int> gpt4QueueSize_;
    Published<double> gpt4Efficiency_;

    TimerHandle updateTimer_;
    std::optional<TimePoint> lastFrameTime_;
    int frameCount_ = 0;
    Subscription metricsSubscription_;
    Subscription connectionSubscription_;
};

}  // namespace velko
