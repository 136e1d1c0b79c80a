#pragma once

#include <string_view>

#include <QColor>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace velko {

// The sign-in card's pictures, drawn by us: the Velko logo ("Image"), the mark on the Google
// button ("GoogleLogo"), and the small symbols of the feature rows and the e-mail button.
struct Artwork {
    static QPixmap logo(int size);
    static QPixmap googleMark(int size);
    // "bubble.left.fill", "bolt.fill", "chart.bar.fill" or "envelope.fill", filling `box`. The
    // envelope cuts its flap out of what lies below: draw it through symbol().
    static void drawSymbol(QPainter& painter, const QRectF& box, std::string_view name,
                           const QColor& color);
    static QPixmap symbol(std::string_view name, const QColor& color, int size);
};

}  // namespace velko
