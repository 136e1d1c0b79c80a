#pragma once

#include <string>

#include "link/PipelineMetrics.h"
#include "platform/Clock.h"

namespace velko {

// The performance monitor as the data pipeline times its stages. Thread-safe.
class PipelineStageTiming {
public:
    virtual ~PipelineStageTiming() = default;

    virtual void startTiming(PipelineStage stage, const std::string& id) = 0;
    virtual void endTiming(PipelineStage stage, const std::string& id) = 0;
    // The time from `start` to now, as the whole pipeline's latency.
    virtual void recordPipelineLatency(TimePoint start) = 0;
};

}  // namespace velko
