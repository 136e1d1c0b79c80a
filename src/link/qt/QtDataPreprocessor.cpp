/*
 * Prepares captured screen images for the link off the main loop. preprocessImage queues prepare
 * on a named image-processing queue from the pool and returns a future for the result. prepare
 * scales the image to scaledSize, stamps it with the wall time and the main screen frame, and logs
 * timings in debug mode. toQImage turns any screen image into a QImage, and both the scaling and
 * networkScreenData go through it.
 */
#include "link/qt/QtDataPreprocessor.h"

#include <cmath>

#include "link/qt/QtScreenData.h"
#include "llm/qt/QtScreenImage.h"
#include "model/SettingKeys.h"
#include "platform/Log.h"
#include "screen/BitmapScreenImage.h"

namespace velko {
namespace {

std::string wholeMilliseconds(Duration elapsed) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

QtDataPreprocessor::QtDataPreprocessor(Services services)
    : services_(std::move(services)),
      imageProcessingQueue_("com.tavrin.imageProcessing", services_.pool,
                            TaskPriority::userInitiated) {}

QtDataPreprocessor::~QtDataPreprocessor() {
    // The queued jobs capture this, so waiting for them here keeps them from running after
    // destruction.
    jobs_.waitUntilDone();
}

Future<ScreenData> QtDataPreprocessor::preprocessImage(std::shared_ptr<const ScreenImage> image,
                                                       TimePoint requestedAt) {
    Promise<ScreenData> prepared;
    // track registers the job with jobs_, which the destructor waits on.
    imageProcessingQueue_.async(jobs_.track([this, prepared, image, requestedAt]() mutable {
        auto work = [&] { return prepare(image, requestedAt); };
        fulfil(prepared, work);
    }));
    return prepared.future();
}

ScreenData QtDataPreprocessor::prepare(const std::shared_ptr<const ScreenImage>& image,
                                       TimePoint requestedAt) {
    Clock& clock = services_.clock;
    const TimePoint resizeStart = clock.now();
    const auto resized = resizedImage(image);
    const Duration resizeTime = clock.now() - resizeStart;
    // With no frame callback, or no frame, the screen data gets a default rectangle.
    const auto frame = services_.mainScreenFrame ? services_.mainScreenFrame() : std::nullopt;
    ScreenData screen(resized, clock.wallNow(), frame.value_or(ScreenRect{}));
    if (services_.defaults.get(settings::debugMode)) {
        Log::print("DataPreprocessor: Image processed in " +
                   wholeMilliseconds(clock.now() - requestedAt) +
                   "ms (resize: " + wholeMilliseconds(resizeTime) + "ms)");
    }
    return screen;
}

// An image that fits is passed on as it is, without a copy.
std::shared_ptr<const ScreenImage> QtDataPreprocessor::resizedImage(
    const std::shared_ptr<const ScreenImage>& image) {
    const auto size = scaledSize(image->width(), image->height());
    if (size.width == image->width() && size.height == image->height()) return image;
    QImage scaled = resizeImage(toQImage(*image));
    // resizeImage gives back its input when scaling fails, so an unchanged size means nothing was
    // scaled and the original is shared.
    if (scaled.size() == QSize(image->width(), image->height())) return image;
    return std::make_shared<QtScreenImage>(std::move(scaled));
}

QImage QtDataPreprocessor::resizeImage(const QImage& image) {
    const auto size = scaledSize(image.width(), image.height());
    if (size.width == image.width() && size.height == image.height()) return image;
    // Both sides come from scaledSize and are rounded to the nearest pixel, e.g. 959.5 to 960, so
    // the aspect ratio is not kept a second time.
    QImage scaled = image.scaled(int(std::lround(size.width)), int(std::lround(size.height)),
                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled.isNull() ? image : scaled;
}

QImage QtDataPreprocessor::toQImage(const ScreenImage& image) {
    if (const auto* qt = dynamic_cast<const QtScreenImage*>(&image)) return qt->image();
    if (const auto* captured = dynamic_cast<const BitmapScreenImage*>(&image)) {
        const ScreenBitmap& bitmap = captured->bitmap();
        // Shares the capture's pixels: scaling makes a copy of its own.
        return QImage(bitmap.rgb.data(), bitmap.width, bitmap.height, bitmap.width * 3,
                      QImage::Format_RGB888);
    }
    // Any other image goes through PNG; an encoding failure yields a null QImage.
    const auto png = image.encodePNG(ScreenImage::fullSize);
    const auto* bytes = std::get_if<std::string>(&png);
    if (!bytes) return {};
    return QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), int(bytes->size()));
}

std::optional<NetworkScreenData> QtDataPreprocessor::networkScreenData(const ScreenImage& image,
                                                                       float quality) const {
    return screenDataFromImage(toQImage(image), quality);
}

}  // namespace velko
