#pragma once

#include <optional>
#include <string>

namespace velko {

// Which pause analysis runs; nothing changes it yet.
enum class CoachingMode { fast, balanced, quality };

// "fast", "balanced", "quality".
const char* coachingModeName(CoachingMode mode);

// What the speech manager's coaching needs of the analysis side: topic extraction, the pause
// analyses, and the stage pipeline's pause coaching.
class CoachingAnalysis {
public:
    virtual ~CoachingAnalysis() = default;

    // Extracts topics from a stored utterance (throttled on its own side). Any thread.
    virtual void scheduleTopicExtraction(const std::string& text,
                                         const std::optional<std::string>& speaker) = 0;
    // The pause analysis of `mode` for the pause context; throws when it fails. Blocking: worker
    // tasks only.
    virtual void analyze(CoachingMode mode, const std::string& context) = 0;
    // The stage pipeline's coaching for a pause; never throws. Blocking: worker tasks only.
    virtual void generatePauseBasedCoaching(const std::string& context) = 0;
};

}  // namespace velko
