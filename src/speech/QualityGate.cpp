/*
 * Filters recognised texts by confidence and length, adds the filler and repetition checks for
 * partial results, and counts every outcome. Every tenth attempt asks for an adjustment. The
 * adjustment runs only once 30 seconds have passed since the last one, or since construction. It
 * then moves the partial-result confidence threshold and the minimum length according to the
 * success rate since construction.
 */
#include "speech/QualityGate.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

constexpr auto kBlanks = CharacterSet::whitespacesAndNewlines;
constexpr auto kBlanksAndPunctuation = kBlanks | CharacterSet::punctuation;
constexpr Duration kAdjustmentSpacing = std::chrono::seconds(30);
constexpr int kAdjustEvery = 10;

const std::array<std::string_view, 22> kFillerWords{
    "uh",    "um",     "ah",       "mm", "hmm", "mhm", "uhhuh", "uh-huh", "background noise",
    "music", "static", "feedback", "a",  "an",  "the", "is",    "it",     "of",
    "to",    "and",    "or",       "but"};

void logAdaptive(std::string_view emoji, const std::string& text) {
    Log::line(emoji, "ADAPTIVE", text);
}

}  // namespace

QualityGate::QualityGate(const Clock& clock)
    : clock_(&clock), lastAdaptiveAdjustment_(clock.now()) {}

bool QualityGate::passes(std::string_view text, bool isFinal, float confidence) {
    const auto length = static_cast<int>(Text::characterCount(text));
    // Final results face the fixed 0.2 floor instead of the adaptive threshold and skip the filler
    // and noise checks. Both kinds need the adaptive minimum length, counted by
    // Text::characterCount.
    const bool passed =
        isFinal ? confidence >= finalConfidenceFloor && length >= adaptiveMinimumLength_
                : confidence >= adaptiveConfidenceThreshold_ && length >= adaptiveMinimumLength_ &&
                      !isFillerOnly(text) && !isRepetitiveNoise(text);
    recordRecognitionOutcome(passed, confidence);
    return passed;
}

void QualityGate::recordRecognitionOutcome(bool success, float confidence) {
    ++totalRecognitionAttempts_;
    if (success) ++successfulRecognitions_;
    recognitionSuccessRate_ =
        static_cast<float>(successfulRecognitions_) / static_cast<float>(totalRecognitionAttempts_);
    // Attempt counts 10, 20, 30 and so on request an adjustment. A request refused by the
    // 30-second spacing waits for the next multiple of ten.
    if (totalRecognitionAttempts_ % kAdjustEvery == 0) adjustAdaptiveThresholds();
    if (success && confidence > 0.8f) {
        logAdaptive("✅", "High confidence success pattern detected");
    } else if (!success && confidence < 0.4f) {
        logAdaptive("❌", "Low confidence failure pattern detected");
    }
}

void QualityGate::adjustAdaptiveThresholds() {
    if (clock_->now() - lastAdaptiveAdjustment_ < kAdjustmentSpacing) return;
    logAdaptive("🔄", "Adjusting recognition settings - Success rate: " +
                         NumberText::fixed(recognitionSuccessRate_ * 100.0f, 2) + "%");
    // The rate is cumulative. Example: 9 passes out of 10 give 0.9, so the threshold goes from 0.4
    // to 0.45 and the minimum length from 3 to 2. These branches keep the threshold within 0.2 to
    // 0.8 and the length within 2 to 5.
    if (recognitionSuccessRate_ > 0.8f) {
        adaptiveConfidenceThreshold_ = std::min(adaptiveConfidenceThreshold_ + 0.05f, 0.8f);
        adaptiveMinimumLength_ = std::max(adaptiveMinimumLength_ - 1, 2);
        logAdaptive("🔄", "High success rate - increasing selectivity");
    } else if (recognitionSuccessRate_ < 0.5f) {
        adaptiveConfidenceThreshold_ = std::max(adaptiveConfidenceThreshold_ - 0.05f, 0.2f);
        adaptiveMinimumLength_ = std::min(adaptiveMinimumLength_ + 1, 5);
        logAdaptive("🔄", "Low success rate - decreasing selectivity");
    } else {
        moveTowardDefaults();
        logAdaptive("🔄", "Balanced performance - adjusting toward defaults");
    }
    lastAdaptiveAdjustment_ = clock_->now();
    logAdaptive("🔄",
                "New settings - Confidence: " + NumberText::shortest(adaptiveConfidenceThreshold_) +
                    ", Min length: " + std::to_string(adaptiveMinimumLength_));
}

void QualityGate::moveTowardDefaults() {
    constexpr float kDefaultConfidence = 0.6f;
    constexpr int kDefaultLength = 3;
    // Steps of 0.02 toward 0.6, and of 1 toward 3, are clamped so they land on the default instead
    // of passing it: 0.59 becomes 0.6, not 0.61.
    if (adaptiveConfidenceThreshold_ < kDefaultConfidence) {
        adaptiveConfidenceThreshold_ =
            std::min(adaptiveConfidenceThreshold_ + 0.02f, kDefaultConfidence);
    } else if (adaptiveConfidenceThreshold_ > kDefaultConfidence) {
        adaptiveConfidenceThreshold_ =
            std::max(adaptiveConfidenceThreshold_ - 0.02f, kDefaultConfidence);
    }
    if (adaptiveMinimumLength_ != kDefaultLength) {
        adaptiveMinimumLength_ += adaptiveMinimumLength_ < kDefaultLength ? 1 : -1;
    }
}

bool QualityGate::isFillerOnly(std::string_view text) {
    const std::string lower = Text::lowercased(text);
    // Three or more words are never filler, however many of them are filler words.
    if (Text::words(lower, kBlanksAndPunctuation).size() >= 3) return false;
    const std::string bare = Text::trimmed(lower, kBlanksAndPunctuation);
    // The whole trimmed text must equal one entry, so "background noise" matches but "um um" does
    // not.
    return std::find(kFillerWords.begin(), kFillerWords.end(), bare) != kFillerWords.end();
}

bool QualityGate::isRepetitiveNoise(std::string_view text) {
    const std::string trimmed = Text::trimmed(text, kBlanksAndPunctuation);
    // Fewer than four characters with at most one distinct character, ignoring case, count as
    // noise. That covers "Aaa" and also a text that trims to nothing.
    if (Text::characterCount(trimmed) < 4) {
        const auto characters = Text::characters(Text::lowercased(trimmed));
        if (std::set<std::string>(characters.begin(), characters.end()).size() <= 1) return true;
    }
    const auto words = Text::words(trimmed, kBlanks);
    if (words.size() < 2) return false;
    std::set<std::string> distinct;
    for (const auto& word : words) distinct.insert(Text::lowercased(word));
    // This needs more than three words per distinct word: "no no no no" is 4/1 and counts, while
    // "no no no" is 3/1 and does not. Only blanks split words, so inner punctuation stays attached
    // to them.
    return static_cast<double>(words.size()) / static_cast<double>(distinct.size()) > 3.0;
}

}  // namespace velko
