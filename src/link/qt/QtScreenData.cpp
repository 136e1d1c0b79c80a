/*
 * Encodes a Qt image as JPEG into an in-memory buffer and wraps the bytes with the image's width,
 * height, the format name and the quality as passed in.
 */
#include "link/qt/QtScreenData.h"

#include <QBuffer>
#include <algorithm>
#include <cmath>

namespace velko {

std::optional<NetworkScreenData> screenDataFromImage(const QImage& image, float quality) {
    if (image.isNull()) return std::nullopt;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // Quality is clamped to 0..1, then rounded to a whole percent: 0.756 gives 76 and 1.4 gives
    // 100.
    const int percent = static_cast<int>(std::lround(std::clamp(quality, 0.0F, 1.0F) * 100));
    if (!image.save(&buffer, "JPEG", percent) || jpeg.isEmpty()) return std::nullopt;
    NetworkScreenData screen;
    screen.imageData = jpeg.toStdString();
    screen.width = image.width();
    screen.height = image.height();
    screen.format = "jpeg";
    screen.compressionQuality = quality;
    return screen;
}

}  // namespace velko
