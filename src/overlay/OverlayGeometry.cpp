#include "overlay/OverlayGeometry.h"

#include <cmath>

namespace velko {

namespace placement {

Point underTopBand(const Rect& screen, Size size) {
    return {screen.midX() - size.width / 2,
            screen.maxY() - 0.12 * screen.size.height - size.height};
}

Point toolbar(const Rect& screen, Size size) {
    return {screen.midX() - size.width / 2, screen.maxY() - size.height - 20};
}

Point centred(const Rect& screen, Size size) {
    return {screen.midX() - size.width / 2, screen.midY() - size.height / 2};
}

Rect underTopBandFrame(const Rect& screen, Size size) {
    return {underTopBand(screen, size), size};
}

bool overlayShouldMove(Point current, Point target) {
    return std::hypot(target.x - current.x, target.y - current.y) > overlayMoveThreshold;
}

}  // namespace placement
}  // namespace velko
