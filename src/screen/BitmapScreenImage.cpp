#include "screen/BitmapScreenImage.h"

namespace velko {

ScreenImage::PNGEncoding BitmapScreenImage::encodePNG() const {
    if (bitmap_.width <= 0 || bitmap_.height <= 0) return EncodingFailure::noBitmap;
    std::string png = velko::encodePNG(bitmap_);
    if (png.empty()) return EncodingFailure::notPNG;
    return png;
}

}  // namespace velko
