#pragma once

#include <QImage>
#include <functional>
#include <optional>

#include "link/DataPreprocessor.h"
#include "platform/BackgroundJobs.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"

namespace velko {

// The data preprocessor over Qt's images: smooth scaling on the serial worker
// "com.tavrin.imageProcessing", JPEG through a QBuffer.
class QtDataPreprocessor final : public DataPreprocessor {
public:
    struct Services {
        TaskPool& pool;
        Clock& clock;
        UserDefaults& defaults;  // "DebugMode"
        // The main monitor's frame; nothing without a display. Called on the worker.
        std::function<std::optional<ScreenRect>()> mainScreenFrame;
    };

    explicit QtDataPreprocessor(Services services);
    ~QtDataPreprocessor() override;

    Future<ScreenData> preprocessImage(std::shared_ptr<const ScreenImage> image,
                                       TimePoint requestedAt) override;
    std::optional<NetworkScreenData> networkScreenData(const ScreenImage& image,
                                                       float quality) const override;

    // The image to send: itself when it fits, else scaled to fit; itself when scaling fails.
    static QImage resizeImage(const QImage& image);
    // The picture of a capture, shared with it where its form allows.
    static QImage toQImage(const ScreenImage& image);

private:
    ScreenData prepare(const std::shared_ptr<const ScreenImage>& image, TimePoint requestedAt);
    static std::shared_ptr<const ScreenImage> resizedImage(
        const std::shared_ptr<const ScreenImage>& image);

    Services services_;
    SerialQueue imageProcessingQueue_;
    BackgroundJobs jobs_;
};

}  // namespace velko
