/*
 * Works on captured RGB bitmaps: clipped flat fills, nearest-centre resampling, PNG encoding
 * through Leptonica, and choosing the main monitor. Resampling precomputes one source column and
 * row per target pixel, then copies three-byte pixels. Encoding repacks the pixels into
 * Leptonica's 32-bit words before compressing.
 */
#include "platform/screen/ScreenBitmap.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/screen/ScreenGrabber.h"

namespace velko {

void ScreenBitmap::fill(const PixelRect& area, std::uint8_t red, std::uint8_t green,
                        std::uint8_t blue) {
    // Clipping example: an area at x=-5 with width 20 on a 10-wide bitmap paints columns 0 to 9.
    // An area wholly outside leaves left >= right, so nothing is painted.
    const int left = std::max(area.x, 0);
    const int top = std::max(area.y, 0);
    const int right = std::min(area.x + area.width, width);
    const int bottom = std::min(area.y + area.height, height);
    for (int y = top; y < bottom; ++y) {
        // Pixels take three bytes each and rows have no padding, so a row starts at y * width * 3.
        auto* pixel = rgb.data() + (static_cast<std::size_t>(y) * width + left) * 3;
        for (int x = left; x < right; ++x, pixel += 3) {
            pixel[0] = red;
            pixel[1] = green;
            pixel[2] = blue;
        }
    }
}

namespace {

// For each target pixel of an axis, the source pixel at its centre.
std::vector<int> sourceIndices(int source, int target) {
    std::vector<int> indices(static_cast<std::size_t>(target));
    for (int i = 0; i < target; ++i) {
        // The centre of target pixel i maps to (2i+1)*source/(2*target), computed in 64 bits. For
        // example, source 10 and target 4 give 1, 3, 6 and 8.
        indices[static_cast<std::size_t>(i)] =
            static_cast<int>((2LL * i + 1) * source / (2LL * target));
    }
    return indices;
}

}  // namespace

ScreenBitmap resampled(const ScreenBitmap& bitmap, int width, int height) {
    ScreenBitmap result(width, height);
    // An empty source yields a black bitmap of the requested size, not an empty one.
    if (bitmap.width <= 0 || bitmap.height <= 0) return result;
    const auto columns = sourceIndices(bitmap.width, width);
    const auto rows = sourceIndices(bitmap.height, height);
    auto* out = result.rgb.data();
    for (int row : rows) {
        const auto* line = bitmap.rgb.data() + static_cast<std::size_t>(row) * bitmap.width * 3;
        for (int column : columns) {
            std::memcpy(out, line + static_cast<std::size_t>(column) * 3, 3);
            out += 3;
        }
    }
    return result;
}

std::string encodePNG(const ScreenBitmap& bitmap) {
    if (bitmap.width <= 0 || bitmap.height <= 0) return {};
    std::unique_ptr<PIX, void (*)(PIX*)> pix(pixCreate(bitmap.width, bitmap.height, 32),
                                             [](PIX* p) { pixDestroy(&p); });
    if (!pix) return {};
    const std::uint8_t* source = bitmap.rgb.data();
    for (int y = 0; y < bitmap.height; ++y) {
        // Rows are addressed by Leptonica's words-per-line stride rather than by assuming the
        // width.
        l_uint32* row = pixGetData(pix.get()) + static_cast<std::size_t>(y) * pixGetWpl(pix.get());
        for (int x = 0; x < bitmap.width; ++x, source += 3) {
            // Leptonica's word order: red, green, blue, then the unused alpha byte.
            row[x] = (l_uint32(source[0]) << 24) | (l_uint32(source[1]) << 16) |
                     (l_uint32(source[2]) << 8);
        }
    }
    // The fastest level: the picture leaves with a question the user waits on, and screens
    // compress well at any level.
    pixSetZlibCompression(pix.get(), 1);
    l_uint8* bytes = nullptr;
    size_t size = 0;
    // Any encoder failure returns an empty string. After copying, Leptonica's buffer is freed with
    // lept_free.
    if (pixWriteMemPng(&bytes, &size, pix.get(), 0) != 0 || !bytes) return {};
    std::string png(reinterpret_cast<const char*>(bytes), size);
    lept_free(bytes);
    return png;
}

const Monitor* mainMonitor(const std::vector<Monitor>& monitors) {
    const auto primary =
        std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    // The primary flag wins; if several monitors are flagged, the first of them is taken.
    if (primary != monitors.end()) return &*primary;
    return monitors.empty() ? nullptr : &monitors.front();
}

}  // namespace velko
