/*
 * Draws the sign-in card's pictures with QPainter. canvas() makes a transparent, antialiased
 * pixmap and hands the painter a square box in points. Each drawing places its shapes by fractions
 * of that box through at(), so one drawing serves any size. symbol() goes through drawSymbol(),
 * which sets the fill colour and picks the shape by name; logo() and googleMark() set their own
 * fills and strokes.
 */
#include "accounts/views/Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace velko {
namespace {

// A transparent canvas of `size` points, painted at the screen's pixel density.
template <class Draw>
QPixmap canvas(int size, Draw draw) {
    const qreal ratio = 2.0;
    // The pixmap has twice as many pixels per side as points, and the device ratio turns painting
    // coordinates back into points: size 80 gives a 160 x 160 pixmap painted as 80 x 80.
    QPixmap pixmap(static_cast<int>(size * ratio), static_cast<int>(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    // A new QPixmap's pixels are undefined, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, QRectF(0, 0, size, size));
    return pixmap;
}

// A point of `box` given in fractions of its width and height.
QPointF at(const QRectF& box, qreal x, qreal y) {
    // For the box (14, 14, 22, 22), at(box, 0.5, 0.5) is (14 + 11, 14 + 11) = (25, 25), the box's
    // centre.
    return {box.x() + x * box.width(), box.y() + y * box.height()};
}

void drawBubble(QPainter& painter, const QRectF& box) {
    QPainterPath path;
    path.addRoundedRect(QRectF(at(box, 0.05, 0.12), at(box, 0.95, 0.75)), box.width() * 0.2,
                        box.height() * 0.2);
    QPolygonF tail{at(box, 0.2, 0.7), at(box, 0.12, 0.92), at(box, 0.42, 0.72)};
    path.addPolygon(tail);
    // The tail overlaps the rounded body; simplified() merges them into one outline, so the path's
    // odd-even fill does not leave the overlap empty.
    painter.drawPath(path.simplified());
}

void drawBolt(QPainter& painter, const QRectF& box) {
    painter.drawPolygon(QPolygonF{at(box, 0.58, 0.02), at(box, 0.18, 0.56), at(box, 0.46, 0.56),
                                  at(box, 0.38, 0.98), at(box, 0.82, 0.40), at(box, 0.54, 0.40)});
}

void drawBars(QPainter& painter, const QRectF& box) {
    const qreal width = box.width() * 0.22;
    const qreal heights[] = {0.4, 0.65, 0.9};
    for (int i = 0; i < 3; ++i) {
        // Bars start at 0.08, 0.39 and 0.70 of the width and all end at 0.95 of the height; the
        // first's top is 0.95 - 0.4 = 0.55.
        const QPointF top = at(box, 0.08 + 0.31 * i, 0.95 - heights[i]);
        painter.drawRoundedRect(QRectF(top, QSizeF(width, heights[i] * box.height())), 1.5, 1.5);
    }
}

// The flap is cut out of the body, so it shows whatever the envelope lies on.
void drawEnvelope(QPainter& painter, const QRectF& box) {
    painter.drawRoundedRect(QRectF(at(box, 0.02, 0.18), at(box, 0.98, 0.82)), 2, 2);
    QPen flap(Qt::black, box.width() * 0.09);
    flap.setJoinStyle(Qt::RoundJoin);
    // Clear mode erases the pixels under the flap's stroke to transparency rather than painting
    // them; drawSymbol's restore() brings the normal mode back.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(flap);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF{at(box, 0.08, 0.27), at(box, 0.5, 0.58), at(box, 0.92, 0.27)});
}

}  // namespace

void Artwork::drawSymbol(QPainter& painter, const QRectF& box, std::string_view name,
                         const QColor& color) {
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // A name that matches none of the four draws nothing; save() and restore() keep this pen,
    // brush and mode from leaking into the caller's painter.
    if (name == "bubble.left.fill") drawBubble(painter, box);
    if (name == "bolt.fill") drawBolt(painter, box);
    if (name == "chart.bar.fill") drawBars(painter, box);
    if (name == "envelope.fill") drawEnvelope(painter, box);
    painter.restore();
}

QPixmap Artwork::symbol(std::string_view name, const QColor& color, int size) {
    return canvas(
        size, [&](QPainter& painter, const QRectF& box) { drawSymbol(painter, box, name, color); });
}

QPixmap Artwork::logo(int size) {
    return canvas(size, [](QPainter& painter, const QRectF& box) {
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, QColor(76, 132, 255));
        fill.setColorAt(1, QColor(146, 84, 240));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, box.width() * 0.22, box.height() * 0.22);
        QPen stroke(Qt::white, box.width() * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(stroke);
        painter.drawPolyline(QPolygonF{at(box, 0.28, 0.3), at(box, 0.5, 0.72), at(box, 0.72, 0.3)});
    });
}

QPixmap Artwork::googleMark(int size) {
    return canvas(size, [](QPainter& painter, const QRectF& box) {
        const QRectF ring = box.adjusted(box.width() * 0.12, box.height() * 0.12,
                                         -box.width() * 0.12, -box.height() * 0.12);
        const QColor colors[] = {QColor(66, 133, 244), QColor(52, 168, 83), QColor(251, 188, 5),
                                 QColor(234, 67, 53)};
        for (int quarter = 0; quarter < 4; ++quarter) {
            painter.setPen(QPen(colors[quarter], box.width() * 0.16, Qt::SolidLine, Qt::FlatCap));
            // Qt's arc angles are in sixteenths of a degree, counter-clockwise from three o'clock,
            // so each pass draws one 90-degree quarter; flat caps let neighbouring quarters meet
            // without overlapping.
            painter.drawArc(ring, quarter * 90 * 16, 90 * 16);
        }
    });
}

}  // namespace velko
