#include "link/DataPreprocessor.h"

namespace velko {

// Captured blocks are signed 16-bit; the protocol carries floats of full scale 1.
NetworkAudioData DataPreprocessor::extractSamples(const AudioSample& sample) {
    NetworkAudioData audio;
    // A block without a usable rate has no duration to give: sent empty rather than infinite.
    if (sample.sampleRate <= 0) {
        audio.samplingRate = targetSampleRate;
        return audio;
    }
    audio.samples.reserve(sample.buffer.size());
    for (const int16_t value : sample.buffer) audio.samples.push_back(float(value) / 32768.0F);
    audio.samplingRate = sample.sampleRate;
    audio.isCompressed = audioCompressionEnabled;
    audio.duration = double(sample.buffer.size()) / sample.sampleRate;
    return audio;
}

DataPreprocessor::ScaledSize DataPreprocessor::scaledSize(double width, double height) {
    const double limit = maxImageDimension;
    if (width <= limit && height <= limit) return {width, height};
    if (height >= width) return {width * limit / height, limit};
    return {limit, height * limit / width};
}

}  // namespace velko
