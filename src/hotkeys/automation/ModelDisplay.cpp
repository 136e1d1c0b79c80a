/*
 * Converts between the model's fixed `width` × `height` display and real screen pixels. `toScreen`
 * maps a point proportionally into a screen rectangle, and `scaled` resamples a 3-byte-per-pixel
 * bitmap to the model size by nearest neighbour.
 */
#include "hotkeys/automation/ModelDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace velko::automation {

namespace {

// For declared 1000 and extent 2000, a value of 500 gives 1000; a value of 1000 gives 2000, which
// is clamped to 1999 and so stays inside the rectangle before `origin` is added.
int scaledAxis(std::int64_t value, int declared, double origin, double extent) {
    const double offset = std::floor(static_cast<double>(value) * extent / declared);
    const double last = std::max(0.0, extent - 1);
    return static_cast<int>(origin + std::clamp(offset, 0.0, last));
}

// For each target pixel of an axis, the source pixel at its centre.
std::vector<int> sourceIndices(int source, int target) {
    std::vector<int> indices(static_cast<std::size_t>(target));
    for (int i = 0; i < target; ++i) {
        indices[static_cast<std::size_t>(i)] =
            static_cast<int>((2LL * i + 1) * source / (2LL * target));
    }
    return indices;
}

}  // namespace

bool ModelDisplay::contains(ModelPoint point) {
    // Both edges are inclusive, so x == width is accepted; `toScreen` clamps such a point to the
    // last pixel.
    return point.x >= 0 && point.x <= width && point.y >= 0 && point.y <= height;
}

ScreenPoint ModelDisplay::toScreen(ModelPoint point, const ScreenRect& screen) {
    return {scaledAxis(point.x, width, screen.x, screen.width),
            scaledAxis(point.y, height, screen.y, screen.height)};
}

ScreenBitmap ModelDisplay::scaled(const ScreenBitmap& bitmap) {
    ScreenBitmap result(width, height);
    // An empty source leaves the result at the model size with its contents as constructed.
    if (bitmap.width <= 0 || bitmap.height <= 0) return result;
    const auto columns = sourceIndices(bitmap.width, width);
    const auto rows = sourceIndices(bitmap.height, height);
    auto* out = result.rgb.data();
    for (int row : rows) {
        // Rows are read as tightly packed `width * 3` bytes with no padding between them.
        const auto* line = bitmap.rgb.data() + static_cast<std::size_t>(row) * bitmap.width * 3;
        for (int column : columns) {
            std::memcpy(out, line + static_cast<std::size_t>(column) * 3, 3);
            out += 3;
        }
    }
    return result;
}

}  // namespace velko::automation
