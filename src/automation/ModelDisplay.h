#pragma once

#include <cstdint>

#include "model/ScreenData.h"
#include "platform/screen/ScreenBitmap.h"

namespace velko::automation {

// A point in the model's display space: the declared display, top-left origin, y downwards.
struct ModelPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// A point in the X screen's pixels.
struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// The display the computer tool declares to the model. The model sees the screenshot scaled to
// it and answers in its points, which are scaled back to the captured screen.
struct ModelDisplay {
    static constexpr int width = 1280;
    static constexpr int height = 800;

    // Both bounds included.
    static bool contains(ModelPoint point);
    static ModelPoint centre() { return {width / 2, height / 2}; }
    // The pixel of `screen` (its frame, origin included) under the model point; a point on the
    // far edge is the last pixel.
    static ScreenPoint toScreen(ModelPoint point, const ScreenRect& screen);
    // The screenshot as the model is shown it.
    static ScreenBitmap scaled(const ScreenBitmap& bitmap);
};

}  // namespace velko::automation
