#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/AudioSource.h"

namespace velko {

// One buffer of audio as the voice analysis takes it: the first channel as floats (full scale 1)
// at its sample rate. Formats that are not float carry no samples.
struct PcmBuffer {
    double sampleRate = kSpeechSampleRate;
    std::optional<std::vector<float>> floatChannelData;

    static PcmBuffer fromSamples(std::span<const int16_t> samples,
                                 double sampleRate = kSpeechSampleRate) {
        std::vector<float> values;
        values.reserve(samples.size());
        for (const int16_t sample : samples)
            values.push_back(static_cast<float>(sample) / 32768.0F);
        return PcmBuffer{sampleRate, std::move(values)};
    }
};

}  // namespace velko
