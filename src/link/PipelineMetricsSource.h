#pragma once

#include "link/PipelineMetrics.h"
#include "platform/Stream.h"

namespace velko {

// The pipeline performance monitor as its displays read it: what the monitor of the server link
// will offer.
class PipelineMetricsSource {
public:
    virtual ~PipelineMetricsSource() = default;

    // One snapshot with each of the monitor's periodic reports, on the main thread; it never
    // fails.
    virtual Stream<PipelineMetrics> metricsPublisher() const = 0;
    // A snapshot now, taken after every change already asked of the monitor (a reset included).
    virtual PipelineMetrics currentMetrics() const = 0;
    // Clears the statistics and the running timings.
    virtual void resetStatistics() = 0;
};

}  // namespace velko
