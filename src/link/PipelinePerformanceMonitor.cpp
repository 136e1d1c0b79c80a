/*
 * Times pipeline stages under keys of stage name plus request id. It keeps a moving average for
 * each stage and one for the whole pipeline, each measured against a fixed budget in seconds.
 * Timer starts, statistics and the last report time are shared across threads under mutex_.
 * Logging of warnings, tips and metric publishing go to the main loop through onMain once the lock
 * is released. The report and memory timers start lazily on the first measurement. Reports also
 * come from endTiming once reportInterval has passed since the last one.
 */
#include "link/PipelinePerformanceMonitor.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "link/LinkNotifications.h"
#include "link/ProcessMemory.h"
#include "platform/Log.h"

namespace velko {
namespace {

// Milliseconds as every text shows them: truncated toward zero; an infinity shows as 0.
std::string millis(double seconds) {
    if (!std::isfinite(seconds)) return "0";
    // Example: 0.0159 s shows as "15", because the cast truncates toward zero.
    return std::to_string(static_cast<long long>(seconds * 1000));
}

// This is a linear search over allStages. A name that is not there gives nullopt, and recordSample
// then drops the sample.
std::optional<PipelineStage> stageFromRaw(std::string_view raw) {
    for (const PipelineStage stage : PipelinePerformanceMonitor::allStages) {
        if (rawValue(stage) == raw) return stage;
    }
    return std::nullopt;
}

// Example: stage "Transmission" and id "r1-ai" give "Transmission-r1-ai". The same stage and id
// always map to the same timer.
std::string timingKey(std::string_view stage, const std::string& id) {
    return std::string(stage) + "-" + id;
}

std::string statsLine(const PipelinePerformanceMonitor::StageStats& stats) {
    return millis(stats.movingAverage) + "ms avg (" + millis(stats.min) + "ms min, " +
           millis(stats.max) + "ms max) | Budget: " + millis(stats.budget) + "ms " +
           (stats.exceedsBudget ? "⚠️ EXCEEDS" : "✅ OK");
}

}  // namespace

void PipelinePerformanceMonitor::StageStats::add(double sample) {
    samples.push_back(sample);
    // Only the newest movingAverageWindow samples count toward the average. min and max, by
    // contrast, cover every sample since the last reset.
    if (samples.size() > movingAverageWindow) samples.erase(samples.begin());
    min = std::min(min, sample);
    max = std::max(max, sample);
    movingAverage =
        std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
    // The flag compares the average, not the single sample, so one slow sample only trips it if it
    // lifts the mean above budget.
    exceedsBudget = movingAverage > budget;
}

double PipelinePerformanceMonitor::budget(PipelineStage stage) {
    switch (stage) {
        // The budgets are in seconds, for example 0.016 for the display stage and 10.0 for the AI
        // analysis.
        case PipelineStage::capture: return 0.02;
        case PipelineStage::preprocess: return 0.03;
        case PipelineStage::transmission: return 0.05;
        case PipelineStage::serverProcessing: return 0.1;
        case PipelineStage::fastFeedback: return 0.2;
        case PipelineStage::aiAnalysis: return 10.0;
        case PipelineStage::responseHandling: return 0.01;
        case PipelineStage::displayUpdate: return 0.016;
    }
    return 0;
}

PipelinePerformanceMonitor::PipelinePerformanceMonitor(Services services)
    : services_(std::move(services)),
      lastReportTime_(services_.loop.clock().now()),
      metrics_(services_.loop) {
    if (!services_.memoryFootprint) services_.memoryFootprint = processMemoryFootprint;
    pipeline_.budget = pipelineBudget;
    // Every stage in allStages gets an entry here, so stats(stage) can use at() safely for those
    // stages.
    for (const PipelineStage stage : allStages) stages_[stage].budget = budget(stage);
}

PipelinePerformanceMonitor::~PipelinePerformanceMonitor() = default;

// The timers start with the first measurement, as the monitor itself comes to life then.
void PipelinePerformanceMonitor::ensureStarted() {
    // The atomic exchange lets only the first caller, on any thread, schedule the timers.
    if (started_.exchange(true)) return;
    onMain([this] {
        startReportTimer();
        startMemoryMonitoring();
    });
}

void PipelinePerformanceMonitor::onMain(std::function<void()> work) {
    // dispatch sends the work to the main loop. The lifetime guard keeps it from running once the
    // monitor is gone.
    services_.loop.dispatch(lifetime_.guard(std::move(work)));
}

void PipelinePerformanceMonitor::startTiming(PipelineStage stage, const std::string& id) {
    startTiming(rawValue(stage), id);
}

void PipelinePerformanceMonitor::endTiming(PipelineStage stage, const std::string& id) {
    endTiming(rawValue(stage), id);
}

void PipelinePerformanceMonitor::startTiming(std::string_view stage, const std::string& id) {
    ensureStarted();
    const std::string key = timingKey(stage, id);
    bool overwrote = false;
    {
        std::lock_guard lock(mutex_);
        overwrote = activeTimers_.contains(key);
        // A second start under the same key replaces the first, so the earlier start time is lost
        // and only the later interval is measured.
        activeTimers_[key] = services_.loop.clock().now();
    }
    if (overwrote) {
        Log::print("PipelinePerformanceMonitor: Warning - Timer already exists for " + key +
                   ", overwriting");
    }
    if (debugMode()) Log::print("PipelinePerformanceMonitor: Started timing " + key);
}

void PipelinePerformanceMonitor::endTiming(std::string_view stage, const std::string& id) {
    ensureStarted();
    const std::string key = timingKey(stage, id);
    std::optional<TimePoint> start;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = activeTimers_.find(key); found != activeTimers_.end()) {
            start = found->second;
            // Erasing the timer means a second end for the same key finds nothing and logs the
            // error below.
            activeTimers_.erase(found);
        }
    }
    if (debugMode()) Log::print("PipelinePerformanceMonitor: Ended timing " + key);
    if (!start) {
        Log::print("PipelinePerformanceMonitor: Error - No start time found for " + key);
        return;
    }
    const TimePoint now = services_.loop.clock().now();
    // The sample goes in outside the lock, because recordSample takes mutex_ itself.
    recordSample(stage, toSeconds(now - *start));
    bool reportDue = false;
    {
        std::lock_guard lock(mutex_);
        // The check and the update happen under one lock, so among endTiming calls racing past the
        // interval only one triggers the report.
        reportDue = now - lastReportTime_ >= reportInterval;
        if (reportDue) lastReportTime_ = now;
    }
    if (reportDue) generateReport();
}

void PipelinePerformanceMonitor::recordLatency(PipelineStage stage, double seconds) {
    ensureStarted();
    recordSample(rawValue(stage), seconds);
}

// A stage the monitor has no budget for is not counted.
void PipelinePerformanceMonitor::recordSample(std::string_view raw, double seconds) {
    const auto stage = stageFromRaw(raw);
    if (!stage) return;
    StageStats stats;
    {
        std::lock_guard lock(mutex_);
        stages_[*stage].add(seconds);
        // Copying the stats under the lock gives the main-loop warning a fixed snapshot that later
        // samples cannot change.
        stats = stages_[*stage];
    }
    // The warning repeats on every sample for as long as the moving average stays above budget.
    if (!stats.exceedsBudget) return;
    const std::string name(raw);
    onMain([this, name, stats] {
        Log::print("⚠️ PERFORMANCE WARNING: " + name + " stage exceeds budget: " +
                   millis(stats.movingAverage) + "ms > " + millis(stats.budget) + "ms budget");
        if (debugMode()) {
            services_.tips.showSystemTip(
                name + " stage exceeds performance budget: " + millis(stats.movingAverage) + "ms",
                TipModel::TipType::warning);
        }
    });
}

void PipelinePerformanceMonitor::recordPipelineLatency(TimePoint start) {
    ensureStarted();
    const double seconds = toSeconds(services_.loop.clock().now() - start);
    StageStats stats;
    {
        std::lock_guard lock(mutex_);
        // The whole-pipeline figure has its own StageStats and budget; it does not appear among
        // the stages.
        pipeline_.add(seconds);
        stats = pipeline_;
    }
    if (!stats.exceedsBudget) return;
    onMain([stats] {
        Log::print("⚠️ PIPELINE WARNING: Total pipeline latency exceeds budget: " +
                   millis(stats.movingAverage) + "ms > " + millis(stats.budget) + "ms budget");
    });
}

std::string PipelinePerformanceMonitor::reportText() const {
    std::string text = "\n------------- PIPELINE PERFORMANCE REPORT -------------\n";
    text += "TOTAL PIPELINE: " + statsLine(pipeline_) + "\n";
    // reportText and snapshot read shared stats without locking, so callers must hold mutex_, as
    // generateReport and currentMetrics do.
    for (const auto& [stage, stats] : stages_) {
        text += "  " + std::string(rawValue(stage)) + ": " + statsLine(stats) + "\n";
    }
    return text + "-------------------------------------------------------\n";
}

PipelineMetrics PipelinePerformanceMonitor::snapshot() const {
    PipelineMetrics metrics;
    metrics.timestamp = services_.loop.clock().wallNow();
    metrics.totalLatency = pipeline_.movingAverage;
    metrics.totalBudget = pipelineBudget;
    metrics.exceedsBudget = pipeline_.exceedsBudget;
    for (const auto& [stage, stats] : stages_) {
        metrics.stageMetrics.push_back(
            {stage, stats.movingAverage, stats.budget, stats.exceedsBudget});
    }
    return metrics;
}

void PipelinePerformanceMonitor::generateReport() {
    std::string text;
    PipelineMetrics metrics;
    {
        std::lock_guard lock(mutex_);
        text = reportText();
        metrics = snapshot();
    }
    Log::print(text);
    // generateReport can run on whatever thread called endTiming, so the send is moved to the main
    // loop.
    onMain([this, metrics] { metrics_.send(metrics); });
    if (!debugMode()) return;
    // Each stage over budget raises its own error, but only in debug mode.
    for (const auto& stage : metrics.stageMetrics) {
        if (!stage.exceedsBudget) continue;
        VelkoError warning;
        warning.code = 7100;
        warning.severity = ErrorSeverity::warning;
        warning.message = "Performance warning: " + std::string(rawValue(stage.stage)) +
                          " stage (" + millis(stage.latency) + "ms) exceeds " +
                          millis(stage.budget) + "ms budget";
        services_.errors.handleError(warning);
    }
}

void PipelinePerformanceMonitor::startReportTimer() {
    // The repeating timer reports on schedule even when no timings end. It is owned by
    // reportTimer_.
    reportTimer_ = services_.loop.scheduleRepeating(reportInterval, [this] { generateReport(); });
}

void PipelinePerformanceMonitor::startMemoryMonitoring() {
    memoryCheckTimer_ =
        services_.loop.scheduleRepeating(memoryCheckInterval, [this] { checkMemory(); });
    Log::print("PipelinePerformanceMonitor: Memory monitoring started");
}

// Without a figure for the process, the machine's memory stands in, as it always did.
void PipelinePerformanceMonitor::checkMemory() {
    // When the footprint call returns nothing, physicalMemorySize() is used instead.
    const uint64_t bytes = services_.memoryFootprint().value_or(physicalMemorySize());
    // Example: 524288000 bytes divided by 1024 twice gives 500 MB.
    const double megabytes = static_cast<double>(bytes) / 1024 / 1024;
    const std::string shown = std::to_string(static_cast<long long>(megabytes));
    Log::print("Memory usage: " + shown + " MB");
    // Readings equal to the threshold do not warn; only readings above it do.
    if (megabytes <= memoryWarningThresholdMB) return;
    Log::print("⚠️ WARNING: High memory usage detected: " + shown + " MB");
    Log::print("Consider restarting the application if performance degrades.");
    if (debugMode()) services_.notifications.post(highMemoryWarning, {megabytes});
}

void PipelinePerformanceMonitor::resetStatistics() {
    {
        std::lock_guard lock(mutex_);
        pipeline_ = StageStats{};
        // Budgets are set again because the fresh StageStats is assigned in place of the old one.
        pipeline_.budget = pipelineBudget;
        for (auto& [stage, stats] : stages_) {
            stats = StageStats{};
            stats.budget = budget(stage);
        }
        // Clearing timers that are still running makes their later endTiming log "No start time
        // found" and record nothing.
        activeTimers_.clear();
    }
    Log::print("PipelinePerformanceMonitor: Statistics reset");
}

PipelineMetrics PipelinePerformanceMonitor::currentMetrics() const {
    std::lock_guard lock(mutex_);
    return snapshot();
}

PipelinePerformanceMonitor::StageStats PipelinePerformanceMonitor::stats(
    PipelineStage stage) const {
    std::lock_guard lock(mutex_);
    // at() throws for a stage with no entry; the constructor creates an entry for every stage in
    // allStages.
    return stages_.at(stage);
}

PipelinePerformanceMonitor::StageStats PipelinePerformanceMonitor::pipelineStats() const {
    std::lock_guard lock(mutex_);
    return pipeline_;
}

}  // namespace velko
