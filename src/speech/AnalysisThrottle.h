#pragma once

#include <mutex>
#include <optional>

#include "platform/Clock.h"

namespace velko {

// Spaces out the pause analyses: at most 10 checks pass per 60-second window of language-model
// requests, and an analysis at most every 8 seconds. A check that the spacing refuses has still
// used up one request of the window. Thread-safe: the analyses run as worker tasks.
class AnalysisThrottle {
public:
    static constexpr int maxRequestsPerMinute = 10;

    // The first request window starts now; the last analysis lies in the distant past.
    explicit AnalysisThrottle(const Clock& clock);

    bool shouldAllowContextualAnalysis();

private:
    // With mutex_ held.
    bool canMakeOpenAIRequest();
    // Seconds since the last allowed analysis (since the distant past before the first).
    double secondsSinceLastAnalysisLocked() const;

    const Clock& clock_;
    std::mutex mutex_;
    int openAIRequestCount_ = 0;
    TimePoint lastOpenAIReset_;
    std::optional<TimePoint> lastContextualAnalysis_;
};

}  // namespace velko
