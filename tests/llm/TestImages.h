#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <memory>
#include <string>

#include "llm/qt/QtScreenImage.h"
#include "model/ScreenData.h"

namespace velko::test {

// A small solid screenshot, so a test can check what the model would see.
inline std::shared_ptr<const ScreenImage> solidScreenshot(int width, int height,
                                                          QColor color = QColor(20, 120, 220)) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return std::make_shared<QtScreenImage>(std::move(image));
}

// An image whose encoding fails at the given stage.
class UnencodableImage final : public ScreenImage {
public:
    explicit UnencodableImage(EncodingFailure failure) : failure_(failure) {}
    int width() const override { return 1440; }
    int height() const override { return 900; }
    PNGEncoding encodePNG(int) const override { return failure_; }

private:
    EncodingFailure failure_;
};

// The image inside a "data:image/png;base64," URL; a null image when it is not one.
inline QImage imageOfDataURL(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    if (url.rfind(prefix, 0) != 0) return {};
    const auto png = QByteArray::fromBase64(QByteArray::fromStdString(url.substr(prefix.size())),
                                            QByteArray::AbortOnBase64DecodingErrors);
    return QImage::fromData(png, "PNG");
}

}  // namespace velko::test
