/*
 * Turns captured audio blocks into the protocol's form and works out the scaled size of screen
 * images. The functions are static and share no state.
 */
#include "link/DataPreprocessor.h"

namespace velko {

NetworkAudioData DataPreprocessor::extractSamples(const AudioSample& sample) {
    NetworkAudioData audio;
    // A block without a usable rate has no duration to give: sent empty rather than infinite.
    if (sample.sampleRate <= 0) {
        audio.samplingRate = targetSampleRate;
        return audio;
    }
    audio.samples = floatSamples(sample.buffer);
    audio.samplingRate = sample.sampleRate;
    audio.isCompressed = audioCompressionEnabled;
    audio.duration = double(sample.buffer.size()) / sample.sampleRate;
    return audio;
}

std::vector<float> DataPreprocessor::floatSamples(const std::vector<int16_t>& samples) {
    std::vector<float> converted;
    converted.reserve(samples.size());
    // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to about 0.99997.
    for (const int16_t value : samples) converted.push_back(float(value) / 32768.0F);
    return converted;
}

DataPreprocessor::ScaledSize DataPreprocessor::scaledSize(double width, double height) {
    const double limit = maxImageDimension;
    // Example: 2560x1440 is wider than it is tall, so it scales to {1280, 720}. A 1000x2000 image
    // takes the next branch and becomes {640, 1280}. A square 2000x2000 image also takes the next
    // branch and becomes {1280, 1280}.
    if (width <= limit && height <= limit) return {width, height};
    if (height >= width) return {width * limit / height, limit};
    return {limit, height * limit / width};
}

}  // namespace velko
