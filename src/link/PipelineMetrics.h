#pragma once

#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace velko {

// The stages the pipeline performance monitor times, in their order along the pipeline.
enum class PipelineStage {
    capture,
    preprocess,
    transmission,
    serverProcessing,
    fastFeedback,
    aiAnalysis,
    responseHandling,
    displayUpdate
};

// The stage's name as the monitor keys and shows it: "Capture", ..., "Server", ..., "Display".
constexpr std::string_view rawValue(PipelineStage stage) {
    switch (stage) {
        case PipelineStage::capture: return "Capture";
        case PipelineStage::preprocess: return "Preprocess";
        case PipelineStage::transmission: return "Transmission";
        case PipelineStage::serverProcessing: return "Server";
        case PipelineStage::fastFeedback: return "FastFeedback";
        case PipelineStage::aiAnalysis: return "AIAnalysis";
        case PipelineStage::responseHandling: return "Response";
        case PipelineStage::displayUpdate: return "Display";
    }
    return "";
}

// One snapshot of the monitor's moving averages. Latencies and budgets are in seconds.
struct PipelineMetrics {
    struct StageMetric {
        PipelineStage stage = PipelineStage::capture;
        double latency = 0;
        double budget = 0;
        bool exceedsBudget = false;
    };

    WallTime timestamp;
    double totalLatency = 0;
    double totalBudget = 0;
    // One entry for each stage the monitor has figures for, in pipeline order.
    std::vector<StageMetric> stageMetrics;
    bool exceedsBudget = false;
};

}  // namespace velko
