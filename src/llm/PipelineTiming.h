#pragma once

#include <string>
#include <string_view>

namespace velko {

// The stage timings of the pipeline performance monitor, as the questions feed them.
class PipelineTiming {
public:
    // The stage of the language-model questions.
    static constexpr std::string_view aiAnalysis = "AIAnalysis";

    virtual ~PipelineTiming() = default;

    // Thread-safe; `id` tells concurrent timings of one stage apart.
    virtual void startTiming(std::string_view stage, const std::string& id) = 0;
    virtual void endTiming(std::string_view stage, const std::string& id) = 0;

    // Timing that records nothing, while no monitor runs.
    static PipelineTiming& none();
};

}  // namespace velko
