#pragma once

#include <string>

namespace velko {

// Placement is worked out with the origin at the bottom-left corner of the main screen and y
// growing upwards, as the placement rules are written; the views convert once, through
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

namespace placement {

// Top centre, the top edge 12 % of the screen's height below the screen's top: the overlay, the
// welcome panel and every size the overlay grows to.
Point underTopBand(const Rect& screen, Size size);
// Top centre, 20 points below the screen's top.
Point toolbar(const Rect& screen, Size size);
// Centred on the screen.
Point centred(const Rect& screen, Size size);
// A frame of `size` at underTopBand.
Rect underTopBandFrame(const Rect& screen, Size size);

// The overlay follows its target only when it is more than this far away, so a nearly placed
// overlay does not jitter.
constexpr double overlayMoveThreshold = 5.0;
bool overlayShouldMove(Point current, Point target);

}  // namespace placement
}  // namespace velko
