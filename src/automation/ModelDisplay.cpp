/*
 * Maps model-space points onto a captured screen rectangle one axis at a time, and resamples
 * screenshots to the declared display size.
 */
#include "automation/ModelDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace velko::automation {

namespace {

// Floors value·extent/declared, clamps it into [0, extent−1], then adds the origin. For example,
// with extent 1920 and declared 1280, x=1280 gives 1920, which is clamped to 1919.
int scaledAxis(std::int64_t value, int declared, double origin, double extent) {
    const double offset = std::floor(static_cast<double>(value) * extent / declared);
    const double last = std::max(0.0, extent - 1);
    return static_cast<int>(origin + std::clamp(offset, 0.0, last));
}

}  // namespace

bool ModelDisplay::contains(ModelPoint point) {
    return point.x >= 0 && point.x <= width && point.y >= 0 && point.y <= height;
}

ScreenPoint ModelDisplay::toScreen(ModelPoint point, const ScreenRect& screen) {
    return {scaledAxis(point.x, width, screen.x, screen.width),
            scaledAxis(point.y, height, screen.y, screen.height)};
}

ScreenBitmap ModelDisplay::scaled(const ScreenBitmap& bitmap) {
    return resampled(bitmap, width, height);
}

}  // namespace velko::automation
