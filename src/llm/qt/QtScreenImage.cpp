#include "llm/qt/QtScreenImage.h"

#include <QBuffer>
#include <QByteArray>

namespace velko {

ScreenImage::PNGEncoding QtScreenImage::encodePNG() const {
    if (image_.isNull()) return EncodingFailure::noBitmap;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image_.save(&buffer, "PNG")) {
        return EncodingFailure::notPNG;
    }
    return std::string(png.constData(), static_cast<size_t>(png.size()));
}

}  // namespace velko
