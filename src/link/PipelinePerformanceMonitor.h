#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ErrorManager.h"
#include "link/PipelineMetricsSource.h"
#include "link/PipelineStageTiming.h"
#include "link/SystemTips.h"
#include "llm/PipelineTiming.h"
#include "model/SettingKeys.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Subject.h"
#include "platform/UserDefaults.h"

namespace velko {

// Times the steps of the feedback pipeline and of the analyses: a moving average of the last 20
// samples of each stage against its latency budget, a warning while a budget is exceeded, a
// report every 5 s and a memory check every 30 s. The timers start with the first use.
//
// Timing and recording are thread-safe; one lock guards the statistics and running timings.
// Warnings, tips and snapshots reach the main loop.
class PipelinePerformanceMonitor final : public PipelineTiming,
                                         public PipelineStageTiming,
                                         public PipelineMetricsSource {
public:
    struct Services {
        MainLoop& loop;
        UserDefaults& defaults;  // "DebugMode"
        SystemTips& tips;
        ErrorManager& errors;
        NotificationCenter& notifications;
        // The process's memory in bytes, nothing when it cannot be read.
        std::function<std::optional<uint64_t>()> memoryFootprint;
    };

    struct StageStats {
        std::vector<double> samples;  // seconds, oldest first, at most 20
        double movingAverage = 0;
        double min = std::numeric_limits<double>::infinity();
        double max = 0;
        double budget = 0;
        bool exceedsBudget = false;

        void add(double sample);
    };

    static constexpr size_t movingAverageWindow = 20;
    static constexpr double pipelineBudget = 0.2;
    static constexpr Duration reportInterval = std::chrono::seconds(5);
    static constexpr Duration memoryCheckInterval = std::chrono::seconds(30);
    static constexpr double memoryWarningThresholdMB = 500;
    static constexpr std::array<PipelineStage, 8> allStages{
        PipelineStage::capture,          PipelineStage::preprocess,   PipelineStage::transmission,
        PipelineStage::serverProcessing, PipelineStage::fastFeedback, PipelineStage::aiAnalysis,
        PipelineStage::responseHandling, PipelineStage::displayUpdate};

    static double budget(PipelineStage stage);

    explicit PipelinePerformanceMonitor(Services services);
    ~PipelinePerformanceMonitor() override;

    void startTiming(PipelineStage stage, const std::string& id) override;
    void endTiming(PipelineStage stage, const std::string& id) override;
    // The same, for callers that name the stage by its raw string ("AIAnalysis").
    void startTiming(std::string_view stage, const std::string& id) override;
    void endTiming(std::string_view stage, const std::string& id) override;
    void recordLatency(PipelineStage stage, double seconds);
    void recordPipelineLatency(TimePoint start) override;

    void generateReport();
    void checkMemory();

    Stream<PipelineMetrics> metricsPublisher() const override { return metrics_.stream(); }
    PipelineMetrics currentMetrics() const override;
    void resetStatistics() override;

    StageStats stats(PipelineStage stage) const;
    StageStats pipelineStats() const;

private:
    void ensureStarted();
    void startReportTimer();
    void startMemoryMonitoring();
    void recordSample(std::string_view stage, double seconds);
    bool debugMode() const { return services_.defaults.get(settings::debugMode); }
    void onMain(std::function<void()> work);
    PipelineMetrics snapshot() const;  // lock held
    std::string reportText() const;    // lock held

    Services services_;
    mutable std::mutex mutex_;
    StageStats pipeline_;
    std::map<PipelineStage, StageStats> stages_;
    std::map<std::string, TimePoint> activeTimers_;
    TimePoint lastReportTime_;
    std::atomic<bool> started_{false};
    Subject<PipelineMetrics> metrics_;
    TimerHandle reportTimer_;
    TimerHandle memoryCheckTimer_;
    Lifetime lifetime_;
};

}  // namespace velko
