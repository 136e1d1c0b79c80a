#pragma once

#include <cstdint>
#include <vector>

namespace velko {

// One buffer of the level monitor with its level, as the data pipeline stores it.
struct AudioSample {
    double timestamp = 0;         // seconds since 1970, taken when the buffer was handled
    float level = 0;              // root mean square, full scale 1
    std::vector<int16_t> buffer;  // mono; empty when the capture gave no samples
    int sampleRate = 16000;       // of `buffer`
};

// The data pipeline's audio ring buffer, as the level monitor sees it.
class AudioSampleSink {
public:
    virtual ~AudioSampleSink() = default;
    // Returns at once; called from the audio-delivery thread.
    virtual void appendAudioSample(const AudioSample& sample) = 0;
};

}  // namespace velko
