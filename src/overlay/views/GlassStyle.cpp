/*
 * Colour helpers and painting routines for the overlay's dark glass look. Each painting routine
 * wraps its work in save and restore, so the caller's pen, brush, clip and opacity come back
 * unchanged. paintGlassEffect stacks fills clipped to a rounded shape under one group opacity.
 * paintSoftShadow builds a falloff from widening rings. paintKeyCap combines roundedRect,
 * paintSoftShadow and font into one small control.
 */
#include "overlay/views/GlassStyle.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <string>

#include "overlay/HexColor.h"

namespace velko::glass {

QColor color(std::string_view hex) {
    const HexColor c = HexColor::parse(hex);
    return QColor(c.red, c.green, c.blue, c.alpha);
}

QColor white(double opacity) {
    // fromRgbF takes each component in the range 0 to 1, so opacity is expected in that range.
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity));
}
QColor black(double opacity) {
    return QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity));
}
QColor blue(double opacity) {
    QColor c(10, 132, 255);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QColor backing() {
    return QColor(24, 26, 34);
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

int paintGlassEffect(QPainter& painter, const QRectF& rect, double cornerRadius,
                     std::optional<QColor> tint) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedRect(rect, cornerRadius);
    painter.setClipPath(shape);
    // The group opacity multiplies every layer's alpha. For example, the 235 material fill ends at
    // about 235 / 255 × 0.85 ≈ 0.78.
    painter.setOpacity(0.85);
    int layers = 0;
    // The thick material: dark, mostly opaque, so text stays readable over any background.
    painter.fillPath(shape, QColor(24, 26, 34, 235));
    ++layers;
    painter.fillPath(shape, black(0.15));
    ++layers;
    if (tint) {
        QColor t = *tint;
        t.setAlphaF(0.12F);
        painter.fillPath(shape, t);
        ++layers;
    }
    // The gradient is centred on the top-left corner with a radius of 100 px. Past that it pads
    // with its last stop, so the rest of a large panel gets the faint white(0.02).
    QRadialGradient lens(rect.topLeft(), 100);
    lens.setColorAt(0, white(0.08));
    lens.setColorAt(0.5, Qt::transparent);
    lens.setColorAt(1, white(0.02));
    painter.fillPath(shape, lens);
    ++layers;
    painter.setOpacity(1);
    // The rim is drawn unclipped and at full opacity, so the stroke outside the fill path is not
    // cut away.
    painter.setClipping(false);
    // A hairline rim, as the glass catches the light at its edge.
    painter.setPen(QPen(white(0.12), 1));
    // Insetting by half a pixel puts the 1 px pen on pixel centres inside the rect, which gives a
    // crisp line.
    painter.drawPath(roundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius));
    painter.restore();
    return layers;
}

void paintSoftShadow(QPainter& painter, const QPainterPath& shape, double radius, QPointF offset,
                     double opacity) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The ring count is the radius truncated, but at least 1. A radius of 0.5 still draws one
    // ring.
    const int steps = std::max(1, static_cast<int>(radius));
    // Rings go from widest to narrowest, and each ring also covers the shape itself. Alpha
    // therefore builds up towards the shape. For radius 4 and opacity 0.2, ring 4 draws at 0.05 ×
    // 0.25 = 0.0125 and ring 1 at 0.05.
    for (int i = steps; i >= 1; --i) {
        const double grow = i;
        QPainterPathStroker stroker;
        // A stroke of width 2 × grow reaches grow pixels outward from the outline.
        stroker.setWidth(grow * 2);
        stroker.setJoinStyle(Qt::RoundJoin);
        const QPainterPath ring = (stroker.createStroke(shape) + shape).translated(offset);
        painter.setBrush(black(opacity / steps * (1.0 - (grow - 1) / steps)));
        painter.drawPath(ring);
    }
    painter.restore();
}

void paintButtonBackground(QPainter& painter, const QPainterPath& shape) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = shape.boundingRect();
    painter.fillPath(shape, white(0.06));
    QLinearGradient fill(r.topLeft(), r.bottomRight());
    fill.setColorAt(0, white(0.1));
    fill.setColorAt(1, white(0.05));
    painter.fillPath(shape, fill);
    QLinearGradient rim(r.topLeft(), r.bottomLeft());
    rim.setColorAt(0, white(0.3));
    rim.setColorAt(1, white(0.1));
    painter.setPen(QPen(QBrush(rim), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

double keyCapWidth(const QString& name) {
    constexpr double kSide = 20;
    constexpr double kPadding = 10;
    // For example, a name advancing 33.2 px gives ceil(33.2) + 10 = 44. A short name falls back to
    // the 20 px square.
    return std::max(
        kSide,
        std::ceil(QFontMetricsF(font(10, QFont::Medium)).horizontalAdvance(name)) + kPadding);
}

void paintKeyCap(QPainter& painter, const QPointF& topLeft, const QString& name) {
    const QRectF cap(topLeft, QSizeF(keyCapWidth(name), 20));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedRect(cap, 3);
    // With a radius of 1 there is a single ring at 0.15, shifted one pixel down.
    paintSoftShadow(painter, shape, 1, {0, 1}, 0.15);
    painter.fillPath(shape, QColor(128, 128, 128, 38));
    painter.setPen(QPen(white(0.08), 1));
    painter.drawPath(roundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), 2.5));
    painter.setPen(Qt::white);
    painter.setFont(font(10, QFont::Medium));
    painter.drawText(cap, Qt::AlignCenter, name);
    painter.restore();
}

QFont font(double size, QFont::Weight weight) {
    QFont f;
    // Rounds half up for positive sizes, so 10.5 becomes 11 and 12.4 becomes 12.
    f.setPixelSize(static_cast<int>(size + 0.5));
    f.setWeight(weight);
    return f;
}

}  // namespace velko::glass
