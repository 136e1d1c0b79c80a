#pragma once

#include <QImage>

#include "model/ScreenImage.h"

namespace velko {

// A screenshot held as a QImage; it encodes with Qt's own PNG writer and needs no GUI
// application object.
class QtScreenImage final : public ScreenImage {
public:
    explicit QtScreenImage(QImage image) : image_(std::move(image)) {}

    int width() const override { return image_.width(); }
    int height() const override { return image_.height(); }
    const QImage& image() const { return image_; }
    // A null image has no bitmap to encode.
    PNGEncoding encodePNG(int longestSide) const override;

private:
    QImage image_;
};

}  // namespace velko
