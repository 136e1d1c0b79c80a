/*
 * Converts rectangles between Qt's top-left, downward-y coordinates and bottom-left, upward-y ones
 * relative to the screen, and clamps frames into an area.
 */
#include "platform/qt/ScreenGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace velko {

std::optional<ScreenGeometry> ScreenGeometry::primary() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return ScreenGeometry(screen->geometry(), screen->availableGeometry());
}

// Example: with a screen of (0,0,1920,1080), a rect at y=100 with height 200 becomes
// y=1080-100-200=780.
QRectF ScreenGeometry::toBottomLeft(const QRectF& topLeft) const {
    return {topLeft.x() - screen_.x(),
            screen_.y() + screen_.height() - topLeft.y() - topLeft.height(), topLeft.width(),
            topLeft.height()};
}

// Flipping y is its own inverse: 780 maps back to 100.
QRectF ScreenGeometry::toTopLeft(const QRectF& bottomLeft) const {
    return {bottomLeft.x() + screen_.x(),
            screen_.y() + screen_.height() - bottomLeft.y() - bottomLeft.height(),
            bottomLeft.width(), bottomLeft.height()};
}

QRectF ScreenGeometry::keptInside(QRectF frame, const QRectF& area) {
    // Right and bottom first, so that the left and top edges win when the frame is too large.
    frame.moveLeft(
        std::max(std::min(frame.left(), area.x() + area.width() - frame.width()), area.x()));
    // Example: a frame of height 1200 at top 50 in area 0..1000 gives -200 from min, which max
    // lifts to 0.
    frame.moveTop(
        std::max(std::min(frame.top(), area.y() + area.height() - frame.height()), area.y()));
    return frame;
}

}  // namespace velko
