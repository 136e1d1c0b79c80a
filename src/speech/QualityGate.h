#pragma once

#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace velko {

// Decides which recognised texts count, with thresholds that follow the recent success rate:
// the more texts pass, the more selective it becomes, and the other way round. Main thread.
class QualityGate {
public:
    static constexpr float finalConfidenceFloor = 0.2f;

    // `clock` times the 30-second spacing of adjustments, which starts at creation.
    explicit QualityGate(const Clock& clock);

    // Whether the text passes, recording the outcome (which may adjust the thresholds).
    bool passes(std::string_view text, bool isFinal, float confidence);

    float adaptiveConfidenceThreshold() const { return adaptiveConfidenceThreshold_; }
    int adaptiveMinimumLength() const { return adaptiveMinimumLength_; }
    int totalRecognitionAttempts() const { return totalRecognitionAttempts_; }
    int successfulRecognitions() const { return successfulRecognitions_; }

    // A short text that is only a filler or noise word ("um", "music", "the").
    static bool isFillerOnly(std::string_view text);
    // One character repeated ("aaa"), or a few words said over and over.
    static bool isRepetitiveNoise(std::string_view text);

private:
    void recordRecognitionOutcome(bool success, float confidence);
    void adjustAdaptiveThresholds();
    void moveTowardDefaults();

    const Clock* clock_;  // a pointer, so that a gate can be replaced by a new one
    float adaptiveConfidenceThreshold_ = 0.4f;
    int adaptiveMinimumLength_ = 3;
    float recognitionSuccessRate_ = 0;
    int totalRecognitionAttempts_ = 0;
    int successfulRecognitions_ = 0;
    TimePoint lastAdaptiveAdjustment_;
};

}  // namespace velko
