/*
 * Keeps the action pipeline's metrics as a value that each call takes and returns, so the caller
 * owns the running record. Each update logs the derived average, cache rate or error rate.
 */
#include "coaching/ActionPerformanceMetrics.h"

#include "platform/Log.h"
#include "platform/text/NumberText.h"

namespace velko::coaching {
namespace {

constexpr const char* kTag = "ACTION PIPELINE";

// `count` as a percentage of the finished resolutions; 0 before the first.
double percentOfActions(int count, const ActionPerformanceMetrics& metrics) {
    // Guards the division, so every rate reads 0 while there are no finished resolutions.
    if (metrics.totalActions == 0) return 0;
    return static_cast<double>(count) / metrics.totalActions * 100;
}

}  // namespace

ActionPerformanceMetrics setupPerformanceMonitoring() {
    Log::line("📊", kTag, "Performance monitoring initialized");
    return {};
}

ActionPerformanceMetrics recordActionMetrics(ActionPerformanceMetrics metrics, double elapsed,
                                             bool cacheHit) {
    metrics.totalActions += 1;
    metrics.totalExecutionTime += elapsed;
    // Recomputed from the running total on each call. For example, samples of 2.0s and 4.0s give a
    // total of 6.0 over 2, which is 3.0.
    metrics.averageExecutionTime = metrics.totalExecutionTime / metrics.totalActions;
    if (cacheHit) metrics.cacheHits += 1;
    if (elapsed > metrics.maxExecutionTime) metrics.maxExecutionTime = elapsed;
    // A minimum of 0 is treated as unset, so the first sample sets it whatever its value.
    if (elapsed < metrics.minExecutionTime || metrics.minExecutionTime == 0) {
        metrics.minExecutionTime = elapsed;
    }
    Log::line("📊", kTag,
              "Metrics - Avg: " + NumberText::fixed(metrics.averageExecutionTime, 2) +
                  "s, Cache Rate: " +
                  NumberText::fixed(percentOfActions(metrics.cacheHits, metrics), 1) + "%");
    return metrics;
}

ActionPerformanceMetrics recordActionError(ActionPerformanceMetrics metrics) {
    metrics.errorCount += 1;
    Log::line(
        "❌", kTag,
        "Error rate: " + NumberText::fixed(percentOfActions(metrics.errorCount, metrics), 1) + "%");
    return metrics;
}

}  // namespace velko::coaching
