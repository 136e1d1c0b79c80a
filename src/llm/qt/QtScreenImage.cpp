/*
 * Encodes a Qt image as PNG bytes, first shrinking it to fit a square of the given side when it is
 * larger.
 */
#include "llm/qt/QtScreenImage.h"

#include <QBuffer>
#include <QByteArray>
#include <algorithm>

namespace velko {

ScreenImage::PNGEncoding QtScreenImage::encodePNG(int longestSide) const {
    if (image_.isNull()) return EncodingFailure::noBitmap;
    // A side of zero or less turns scaling off; 4000x3000 with 1024 becomes 1024x768, keeping the
    // aspect ratio.
    const bool shrink = longestSide > 0 && std::max(image_.width(), image_.height()) > longestSide;
    const QImage image = shrink ? image_.scaled(longestSide, longestSide, Qt::KeepAspectRatio,
                                                Qt::SmoothTransformation)
                                : image_;
    QByteArray png;
    QBuffer buffer(&png);
    // Either failure, opening the in-memory buffer or writing PNG, is reported as notPNG.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        return EncodingFailure::notPNG;
    }
    return std::string(png.constData(), static_cast<size_t>(png.size()));
}

}  // namespace velko
