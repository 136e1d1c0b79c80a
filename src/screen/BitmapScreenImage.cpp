#include "screen/BitmapScreenImage.h"

#include <algorithm>

namespace velko {
namespace {

// A side scaled by `target` / `longer`, never below one pixel.
int scaledSide(int side, int target, int longer) {
    return std::max(1, static_cast<int>(static_cast<long long>(side) * target / longer));
}

}  // namespace

ScreenImage::PNGEncoding BitmapScreenImage::encodePNG(int longestSide) const {
    if (bitmap_.width <= 0 || bitmap_.height <= 0) return EncodingFailure::noBitmap;
    const int longer = std::max(bitmap_.width, bitmap_.height);
    std::string png =
        longestSide > 0 && longer > longestSide
            ? velko::encodePNG(resampled(bitmap_, scaledSide(bitmap_.width, longestSide, longer),
                                         scaledSide(bitmap_.height, longestSide, longer)))
            : velko::encodePNG(bitmap_);
    if (png.empty()) return EncodingFailure::notPNG;
    return png;
}

}  // namespace velko
