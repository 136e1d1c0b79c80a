/*
 * Decides whether a pause analysis may run by combining two limits under one mutex. The first is a
 * request count that resets 60 seconds after the last reset. The second is an 8-second spacing
 * between allowed analyses. Each decision is logged.
 */
#include "speech/AnalysisThrottle.h"

#include <string>

#include "platform/Log.h"
#include "platform/text/Dates.h"

namespace velko {

namespace {

constexpr Duration kRequestWindow = std::chrono::seconds(60);
constexpr double kAnalysisSpacing = 8.0;
// The distant past of the calendar, in seconds before 1 January 2001.
constexpr double kDistantPastBeforeReference = 63114076800.0;

std::string wholeSeconds(double seconds) {
    return std::to_string(static_cast<long long>(seconds));
}

}  // namespace

AnalysisThrottle::AnalysisThrottle(const Clock& clock)
    : clock_(clock), lastOpenAIReset_(clock.now()) {}

bool AnalysisThrottle::canMakeOpenAIRequest() {
    // The window is fixed, not sliding. Ten requests in the first second are followed by refusals
    // until 60 seconds after lastOpenAIReset_. At that point the count returns to 0 and the window
    // restarts from that call.
    if (clock_.now() - lastOpenAIReset_ >= kRequestWindow) {
        openAIRequestCount_ = 0;
        lastOpenAIReset_ = clock_.now();
    }
    std::string budget = "/";
    budget += std::to_string(maxRequestsPerMinute);
    // The count is raised only when a request passes, so it never goes past maxRequestsPerMinute.
    if (openAIRequestCount_ < maxRequestsPerMinute) {
        ++openAIRequestCount_;
        Log::line("✅", "MEETING",
                  "OpenAI request allowed: " + std::to_string(openAIRequestCount_) + budget);
        return true;
    }
    Log::line("🚫", "MEETING",
              "OpenAI rate limit reached: " + std::to_string(openAIRequestCount_) + budget +
                  " per minute");
    return false;
}

bool AnalysisThrottle::shouldAllowContextualAnalysis() {
    std::lock_guard lock(mutex_);
    if (!canMakeOpenAIRequest()) {
        Log::line("🚫", "MEETING", "Skipping analysis due to OpenAI rate limit");
        return false;
    }
    // This is checked only after a request has been counted, which is why a spacing refusal still
    // uses up part of the window.
    const double elapsed = secondsSinceLastAnalysisLocked();
    // A pass moves the spacing mark to now. Refusals leave the mark where it was.
    if (elapsed >= kAnalysisSpacing) {
        lastContextualAnalysis_ = clock_.now();
        Log::line("✅", "MEETING",
                  "Contextual analysis allowed (last: " + wholeSeconds(elapsed) + "s ago)");
        return true;
    }
    // The wait is truncated toward zero: with 3.4 s elapsed, 4.6 s remain and "4s" is logged.
    Log::line(
        "🚫", "MEETING",
        "Contextual analysis throttled (wait: " + wholeSeconds(kAnalysisSpacing - elapsed) + "s)");
    return false;
}

double AnalysisThrottle::secondsSinceLastAnalysisLocked() const {
    // The elapsed time comes from the monotonic clock, measured from the last allowed analysis.
    if (lastContextualAnalysis_) return toSeconds(clock_.now() - *lastContextualAnalysis_);
    // Before any analysis, the result is far above 8 seconds, so the first check that reaches the
    // spacing passes.
    return Dates::referenceSeconds(clock_.wallNow()) + kDistantPastBeforeReference;
}

}  // namespace velko
