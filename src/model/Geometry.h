#pragma once

#include <string>

namespace velko {

// Points, sizes and frames on the screen, shared by the overlay's placement and the gaze. The
// placement rules are written with the origin at the bottom-left corner of the main screen and
// y growing upwards, and are worked out that way; the views convert once, through
// ScreenGeometry, when they set a window's frame.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;

    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double maxY() const { return origin.y + size.height; }
};

// "(x, y)" and "(x, y, width, height)" with decimals, as the placement log lines write them.
std::string describe(Point point);
std::string describe(const Rect& rect);

}  // namespace velko
