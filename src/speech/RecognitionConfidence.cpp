/*
 * Chooses between averaging the recogniser's segment confidences and estimating from the text when
 * every segment reports zero.
 */
#include "speech/RecognitionConfidence.h"

#include <algorithm>

#include "platform/text/Text.h"

namespace velko {

namespace {

constexpr float kEstimateCeiling = 0.8f;

float averageConfidence(const std::vector<TranscriptionSegment>& segments) {
    float sum = 0;
    for (const auto& segment : segments) sum += segment.confidence;
    // This is reached only when some segment is nonzero, so segments is never empty here.
    // Zero-confidence segments still count in the average.
    return sum / static_cast<float>(segments.size());
}

float estimate(const RecognitionResult& result) {
    const auto length = static_cast<float>(Text::characterCount(result.formattedString));
    // Without segments only length counts, and 16 characters already reach the 0.8 ceiling.
    float estimate = std::min(length / 20.0f, kEstimateCeiling);
    if (!result.segments.empty()) {
        // Partial results carry segments without confidences.
        const auto words = static_cast<float>(Text::words(result.formattedString).size());
        // Example: a 12-character, 3-word partial with segments gives max(0.4, 0.3) = 0.4, which
        // is above the 0.3 floor.
        estimate = std::max(std::min(length / 30.0f, kEstimateCeiling),
                            std::min(words / 10.0f, kEstimateCeiling));
    }
    return std::max(estimate, result.isFinal ? 0.4f : 0.3f);
}

}  // namespace

float recognitionConfidence(const RecognitionResult& result) {
    const bool anyConfidence =
        std::any_of(result.segments.begin(), result.segments.end(),
                    [](const TranscriptionSegment& segment) { return segment.confidence != 0; });
    return anyConfidence ? averageConfidence(result.segments) : estimate(result);
}

}  // namespace velko
