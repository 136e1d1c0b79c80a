/*
 * Computes window origins in bottom-left coordinates, where a larger y is higher up, so a top edge
 * at some height means an origin at that height minus the window's height. The menu tries the
 * screen's centre first, then two spots around the overlay, each tested for overlap and for
 * fitting on the screen.
 */
#include "overlay/OverlayGeometry.h"

#include <cmath>

namespace velko {

namespace placement {

Point underTopBand(const Rect& screen, Size size) {
    // For a screen 900 points high at y 0 and a 160-point panel, the origin's y is 900 - 108 - 160
    // = 632.
    return {screen.midX() - size.width / 2,
            screen.maxY() - 0.12 * screen.size.height - size.height};
}

Point toolbar(const Rect& screen, Size size) {
    return {screen.midX() - size.width / 2, screen.maxY() - size.height - 20};
}

Point centred(const Rect& screen, Size size) {
    return {screen.midX() - size.width / 2, screen.midY() - size.height / 2};
}

namespace {

// The comparisons are strict, so frames that only share an edge count as apart.
bool overlap(const Rect& a, const Rect& b) {
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.maxY() && b.origin.y < a.maxY();
}

bool inside(const Rect& frame, const Rect& screen) {
    return frame.origin.x >= screen.origin.x && frame.origin.y >= screen.origin.y &&
           frame.origin.x + frame.size.width <= screen.origin.x + screen.size.width &&
           frame.maxY() <= screen.maxY();
}

}  // namespace

MenuPlace menu(const Rect& screen, Size size, const std::optional<Rect>& overlay) {
    const Point middle = centred(screen, size);
    if (!overlay || !overlap({middle, size}, *overlay)) return {middle};
    // The first candidate sits below the overlay with menuGap between them. The second sits right
    // of it, with its top level with the overlay's top.
    const Point candidates[] = {
        {middle.x, overlay->origin.y - menuGap - size.height},
        {overlay->origin.x + overlay->size.width + menuGap, overlay->maxY() - size.height},
    };
    for (const Point& candidate : candidates) {
        if (inside({candidate, size}, screen)) return {candidate};
    }
    // Neither candidate fits on the screen: the centre is kept and flagged as lying over the
    // panel.
    return {middle, true};
}

Rect underTopBandFrame(const Rect& screen, Size size) {
    return {underTopBand(screen, size), size};
}

bool overlayShouldMove(Point current, Point target) {
    // Uses straight-line distance. A drift of 3 across and 4 up measures 5 and stays put, while 3
    // and 5 measures about 5.83 and moves.
    return std::hypot(target.x - current.x, target.y - current.y) > overlayMoveThreshold;
}

}  // namespace placement
}  // namespace velko
