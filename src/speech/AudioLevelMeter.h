#pragma once

#include <functional>
#include <mutex>
#include <span>

#include "platform/Clock.h"

namespace velko {

// Measures every chunk on its way to the recogniser: logs the level every 2 seconds and reports
// each chunk loud enough to be speech, which keeps the pause timer from firing while someone
// talks. Thread-safe: both streams of a capture measure from their own threads.
class AudioLevelMeter {
public:
    static constexpr float speechThreshold = 0.001f;

    // `isCoachingMode` names the mode in the level line; `onSpeech` runs on the measuring thread.
    AudioLevelMeter(const Clock& clock, std::function<bool()> isCoachingMode,
                    std::function<void()> onSpeech);

    void measure(std::span<const int16_t> samples);

    // Root mean square of the samples, full scale 1; 0 for no samples.
    static float level(std::span<const int16_t> samples);

private:
    void logLevel(float level);

    const Clock& clock_;
    const std::function<bool()> isCoachingMode_;
    const std::function<void()> onSpeech_;
    std::mutex mutex_;
    TimePoint lastAudioLogTime_;
};

}  // namespace velko
