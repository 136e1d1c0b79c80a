/*
 * Computes the root-mean-square level of each audio chunk. Under a mutex it logs that level at
 * most once every 2 seconds. It calls onSpeech for any chunk above the speech threshold.
 */
#include "speech/AudioLevelMeter.h"

#include <cmath>

#include "platform/Log.h"
#include "platform/text/NumberText.h"

namespace velko {

namespace {
constexpr Duration kLogInterval = std::chrono::seconds(2);
}

AudioLevelMeter::AudioLevelMeter(const Clock& clock, std::function<bool()> isCoachingMode,
                                 std::function<void()> onSpeech)
    : clock_(clock),
      isCoachingMode_(std::move(isCoachingMode)),
      onSpeech_(std::move(onSpeech)),
      lastAudioLogTime_(clock.now()) {}

float AudioLevelMeter::level(std::span<const int16_t> samples) {
    if (samples.empty()) return 0;
    float sum = 0;
    for (int16_t sample : samples) {
        // Dividing by 32768 maps the samples into [-1, 1).
        const float value = static_cast<float>(sample) / 32768.0f;
        sum += value * value;
    }
    // For samples {16384, -16384} each value is 0.5 and each square is 0.25, so the mean is 0.25
    // and the level is 0.5.
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

void AudioLevelMeter::measure(std::span<const int16_t> samples) {
    const float value = level(samples);
    {
        // The lock covers only the log timing, so two threads cannot both log within the same 2
        // seconds.
        std::lock_guard lock(mutex_);
        if (clock_.now() - lastAudioLogTime_ >= kLogInterval) {
            lastAudioLogTime_ = clock_.now();
            logLevel(value);
        }
    }
    // onSpeech runs after the lock is released, on the caller's thread, for every loud chunk
    // whether or not it was logged.
    if (value > speechThreshold) onSpeech_();
}

void AudioLevelMeter::logLevel(float level) {
    const std::string text = NumberText::fixed(level, 4);
    Log::line("🔊", "SPEECH DEBUG",
              "Audio level: " + text + " [" + (isCoachingMode_() ? "COACHING" : "NORMAL") + "]");
    if (level > speechThreshold) {
        Log::line("✅", "SPEECH DEBUG", "Audio input detected - level: " + text);
    } else {
        Log::line("⚠️", "SPEECH DEBUG", "Low/no audio input - check microphone");
    }
}

}  // namespace velko
