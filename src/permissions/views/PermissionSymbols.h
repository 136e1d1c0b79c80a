#pragma once

#include <string_view>

#include <QColor>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace velko {

// The symbols of the permission and welcome cards, drawn by us after the names the cards use:
// "rectangle.on.rectangle.slash", "mic.slash.fill", "video.slash.fill", "figure.walk.motion",
// "waveform.circle", "text.bubble", "arrow.right.circle.fill", "gearshape.fill",
// "arrow.clockwise.circle.fill" and "brain.head.profile".
struct PermissionSymbols {
    static void draw(QPainter& painter, const QRectF& box, std::string_view name,
                     const QColor& color);
    static QPixmap pixmap(std::string_view name, const QColor& color, int size);
};

}  // namespace velko
