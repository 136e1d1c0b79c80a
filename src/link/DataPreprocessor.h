#pragma once

#include <memory>
#include <optional>

#include "link/ServerPayload.h"
#include "model/ScreenData.h"
#include "platform/Future.h"
#include "speech/AudioSample.h"

namespace velko {

// Prepares what the data pipeline captured before it is sent: screen images scaled down so that
// their larger side is at most 1280, and audio blocks in the protocol's form. The image work is
// an image library's (Qt's in link/qt), on a serial worker of its own, so that the capture
// callback and the pipeline's tasks never wait for drawing.
class DataPreprocessor {
public:
    static constexpr int maxImageDimension = 1280;
    static constexpr int targetSampleRate = 16000;
    static constexpr bool audioCompressionEnabled = true;

    virtual ~DataPreprocessor() = default;

    // The image scaled, with the main screen's frame; prepared in order of request on the
    // preprocessor's worker. `requestedAt` is when the caller asked (the debug line's total
    // includes the wait). Never fails.
    virtual Future<ScreenData> preprocessImage(std::shared_ptr<const ScreenImage> image,
                                               TimePoint requestedAt) = 0;
    // A prepared image as the protocol carries it, JPEG at `quality` (0 to 1); nothing when it
    // cannot be encoded. Any thread.
    virtual std::optional<NetworkScreenData> networkScreenData(const ScreenImage& image,
                                                               float quality) const = 0;

    // The block as captured: not resampled, its rate as it is. Any thread.
    static NetworkAudioData extractSamples(const AudioSample& sample);
    // Signed 16-bit samples as the protocol's floats of full scale 1.
    static std::vector<float> floatSamples(const std::vector<int16_t>& samples);

    // The size a w x h image is scaled to; the same size when it already fits.
    struct ScaledSize {
        double width = 0;
        double height = 0;
        bool operator==(const ScaledSize&) const = default;
    };
    static ScaledSize scaledSize(double width, double height);
};

}  // namespace velko
