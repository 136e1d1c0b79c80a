#pragma once

namespace velko::coaching {

// The action pipeline's running record of its resolutions. Failures count only in errorCount,
// so the error rate relates them to finished resolutions and can pass 100%.
struct ActionPerformanceMetrics {
    int totalActions = 0;
    double totalExecutionTime = 0;  // seconds
    double averageExecutionTime = 0;
    double minExecutionTime = 0;
    double maxExecutionTime = 0;
    int cacheHits = 0;
    int errorCount = 0;

    bool operator==(const ActionPerformanceMetrics&) const = default;
};

// Starts the record: all zero, and says so in the log.
ActionPerformanceMetrics setupPerformanceMonitoring();
// `metrics` with one more finished resolution (fresh or from the cache) that took `elapsed`
// seconds; logs the average and the cache rate.
ActionPerformanceMetrics recordActionMetrics(ActionPerformanceMetrics metrics, double elapsed,
                                             bool cacheHit);
// `metrics` with one more failed resolution; logs the error rate.
ActionPerformanceMetrics recordActionError(ActionPerformanceMetrics metrics);

}  // namespace velko::coaching
