#pragma once

#include <optional>

#include <QRectF>

namespace velko {

// Placement rules of our windows are written with the origin at the bottom-left corner of the
// main screen and y growing upwards; Qt puts it at the top-left with y growing downwards. Every
// such rule converts here, and nowhere else.
class ScreenGeometry {
public:
    // The main screen's whole area and its visible area (without panels), in Qt's coordinates.
    ScreenGeometry(QRectF screen, QRectF visible) : screen_(screen), visible_(visible) {}

    // The primary screen of the running application; nothing when there is none.
    static std::optional<ScreenGeometry> primary();

    const QRectF& visibleFrame() const { return visible_; }
    QRectF visibleFrameBottomLeft() const { return toBottomLeft(visible_); }

    QRectF toBottomLeft(const QRectF& topLeft) const;
    QRectF toTopLeft(const QRectF& bottomLeft) const;

    // `frame` moved (never resized) so that it lies inside `area` as far as it fits; when it is
    // larger, its top and left edges stay inside: a title bar never ends up off the screen.
    static QRectF keptInside(QRectF frame, const QRectF& area);

private:
    QRectF screen_;
    QRectF visible_;
};

}  // namespace velko
