#pragma once

#include "model/ScreenImage.h"
#include "platform/screen/ScreenBitmap.h"

namespace velko {

// A captured bitmap as the rest of the system sees a screenshot; text recognition reads the
// bitmap itself back.
class BitmapScreenImage final : public ScreenImage {
public:
    explicit BitmapScreenImage(ScreenBitmap bitmap) : bitmap_(std::move(bitmap)) {}

    int width() const override { return bitmap_.width; }
    int height() const override { return bitmap_.height; }
    PNGEncoding encodePNG(int longestSide) const override;

    const ScreenBitmap& bitmap() const { return bitmap_; }

private:
    ScreenBitmap bitmap_;
};

}  // namespace velko
