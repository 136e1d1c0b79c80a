/*
 * Draws a fixed set of named symbols from simple shapes. Each shape is placed by fractions of a
 * box's width and height, so it scales to any size. draw finds the name in a table and draws
 * nothing for an unknown name. pixmap renders into a transparent canvas at twice the pixel
 * density. Several symbols erase marks with the Clear composition mode, which shows as
 * transparency only on a canvas of their own.
 */
#include "permissions/views/PermissionSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>
#include <map>

namespace velko {
namespace {

// A point of `box` given in fractions of its width and height.
QPointF at(const QRectF& box, qreal x, qreal y) {
    // For the box (1, 1, 16, 16), at(box, 0.5, 0.25) is (9, 5).
    return {box.x() + x * box.width(), box.y() + y * box.height()};
}

QRectF part(const QRectF& box, qreal x, qreal y, qreal w, qreal h) {
    return {at(box, x, y), QSizeF(w * box.width(), h * box.height())};
}

// The pen width scales with the box: the default 0.08 of a 16-wide box is 1.28 pixels, with round
// ends and corners.
QPen stroke(const QColor& color, const QRectF& box, qreal weight = 0.08) {
    return QPen(color, box.width() * weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The slash that crosses out a symbol, with a gap cut along it so it reads on the fill.
void slash(QPainter& painter, const QRectF& box, const QColor& color) {
    // Composition mode is saved and restored around the erase, so the coloured line after it draws
    // normally.
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    // Under Clear, the pen's colour is irrelevant; it erases. The 0.2 erase under the 0.08 line
    // leaves a 0.06-wide gap on each side.
    painter.setPen(stroke(Qt::black, box, 0.2));
    painter.drawLine(at(box, 0.1, 0.1), at(box, 0.9, 0.9));
    painter.restore();
    painter.setPen(stroke(color, box));
    painter.drawLine(at(box, 0.1, 0.1), at(box, 0.9, 0.9));
}

void screens(QPainter& p, const QRectF& b, const QColor& c) {
    p.setPen(stroke(c, b));
    p.drawRoundedRect(part(b, 0.08, 0.3, 0.6, 0.5), 2, 2);
    p.drawPolyline(QPolygonF{at(b, 0.32, 0.22), at(b, 0.92, 0.22), at(b, 0.92, 0.62)});
    slash(p, b, c);
}

void microphone(QPainter& p, const QRectF& b, const QColor& c) {
    p.setBrush(c);
    p.drawRoundedRect(part(b, 0.36, 0.08, 0.28, 0.5), b.width() * 0.14, b.width() * 0.14);
    p.setBrush(Qt::NoBrush);
    p.setPen(stroke(c, b));
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. Starting at 180
    // and sweeping 180 draws the lower half, the cradle under the capsule.
    p.drawArc(part(b, 0.24, 0.3, 0.52, 0.42), 180 * 16, 180 * 16);
    p.drawLine(at(b, 0.5, 0.72), at(b, 0.5, 0.9));
    slash(p, b, c);
}

void video(QPainter& p, const QRectF& b, const QColor& c) {
    p.setBrush(c);
    p.drawRoundedRect(part(b, 0.06, 0.3, 0.58, 0.42), 3, 3);
    p.drawPolygon(
        QPolygonF{at(b, 0.68, 0.45), at(b, 0.94, 0.3), at(b, 0.94, 0.72), at(b, 0.68, 0.57)});
    slash(p, b, c);
}

void figure(QPainter& p, const QRectF& b, const QColor& c) {
    p.setBrush(c);
    p.drawEllipse(part(b, 0.44, 0.04, 0.18, 0.18));
    p.setBrush(Qt::NoBrush);
    p.setPen(stroke(c, b, 0.1));
    p.drawPolyline(QPolygonF{at(b, 0.5, 0.3), at(b, 0.46, 0.58), at(b, 0.3, 0.92)});
    p.drawPolyline(QPolygonF{at(b, 0.46, 0.58), at(b, 0.62, 0.74), at(b, 0.66, 0.94)});
    p.drawPolyline(QPolygonF{at(b, 0.26, 0.46), at(b, 0.5, 0.32), at(b, 0.7, 0.5)});
    p.setPen(stroke(c, b, 0.05));
    p.drawLine(at(b, 0.06, 0.56), at(b, 0.2, 0.56));
    p.drawLine(at(b, 0.02, 0.7), at(b, 0.18, 0.7));
}

void waveform(QPainter& p, const QRectF& b, const QColor& c) {
    p.setPen(stroke(c, b, 0.07));
    p.drawEllipse(part(b, 0.05, 0.05, 0.9, 0.9));
    const qreal heights[] = {0.16, 0.34, 0.5, 0.3, 0.14};
    for (int i = 0; i < 5; ++i) {
        // The five bars sit at x 0.3 to 0.7, each centred on the middle height.
        const qreal x = 0.3 + 0.1 * i;
        p.drawLine(at(b, x, 0.5 - heights[i] / 2), at(b, x, 0.5 + heights[i] / 2));
    }
}

void bubble(QPainter& p, const QRectF& b, const QColor& c) {
    p.setPen(stroke(c, b, 0.07));
    QPainterPath path;
    path.addRoundedRect(part(b, 0.06, 0.14, 0.88, 0.6), b.width() * 0.18, b.width() * 0.18);
    path.addPolygon(QPolygonF{at(b, 0.24, 0.7), at(b, 0.2, 0.9), at(b, 0.44, 0.73)});
    // simplified merges the bubble and tail into one outline, so their overlap is not stroked.
    p.drawPath(path.simplified());
    for (qreal y : {0.36, 0.52}) p.drawLine(at(b, 0.26, y), at(b, 0.74, y));
}

// A filled disc with a mark cut out of it, as the buttons' circled arrows are.
void disc(QPainter& p, const QRectF& b, const QColor& c, const std::function<void()>& cut) {
    p.setBrush(c);
    p.drawEllipse(b);
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // Whatever `cut` paints is erased down to transparent, so its colours never matter.
    cut();
    p.restore();
}

void arrowRight(QPainter& p, const QRectF& b, const QColor& c) {
    disc(p, b, c, [&] {
        p.setPen(stroke(Qt::black, b, 0.11));
        p.drawLine(at(b, 0.27, 0.5), at(b, 0.7, 0.5));
        p.drawPolyline(QPolygonF{at(b, 0.52, 0.31), at(b, 0.71, 0.5), at(b, 0.52, 0.69)});
    });
}

void arrowClockwise(QPainter& p, const QRectF& b, const QColor& c) {
    disc(p, b, c, [&] {
        p.setPen(stroke(Qt::black, b, 0.1));
        // The arc starts at 100° and sweeps 290°, leaving a 70° gap near the top for the
        // arrowhead.
        p.drawArc(part(b, 0.26, 0.26, 0.48, 0.48), 100 * 16, 290 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygonF{at(b, 0.44, 0.16), at(b, 0.62, 0.26), at(b, 0.44, 0.38)});
    });
}

void gear(QPainter& p, const QRectF& b, const QColor& c) {
    QPainterPath path;
    const QPointF centre = b.center();
    const qreal outer = b.width() * 0.48, inner = b.width() * 0.36;
    for (int i = 0; i < 32; ++i) {
        // (i / 2) % 2 swaps radius every two points. Points 0 and 1 are outer, 2 and 3 inner, and
        // so on, giving 8 teeth over 32 points at 11.25° steps.
        const qreal radius = (i / 2) % 2 == 0 ? outer : inner;
        const qreal angle = (i + 0.5) * M_PI / 16;
        const QPointF point(centre.x() + radius * std::cos(angle),
                            centre.y() + radius * std::sin(angle));
        i == 0 ? path.moveTo(point) : path.lineTo(point);
    }
    path.closeSubpath();
    // The path fills odd-even by default, so this inner circle is left as a hole.
    path.addEllipse(centre, b.width() * 0.15, b.width() * 0.15);
    p.setBrush(c);
    p.drawPath(path);
}

void brain(QPainter& p, const QRectF& b, const QColor& c) {
    p.setPen(stroke(c, b, 0.07));
    QPainterPath head;
    head.moveTo(at(b, 0.3, 0.95));
    head.lineTo(at(b, 0.3, 0.74));
    head.cubicTo(at(b, 0.02, 0.6), at(b, 0.06, 0.08), at(b, 0.5, 0.06));
    head.cubicTo(at(b, 0.86, 0.06), at(b, 0.98, 0.36), at(b, 0.84, 0.5));
    head.lineTo(at(b, 0.92, 0.66));
    head.lineTo(at(b, 0.82, 0.68));
    head.lineTo(at(b, 0.8, 0.84));
    head.lineTo(at(b, 0.62, 0.84));
    head.lineTo(at(b, 0.62, 0.95));
    p.drawPath(head);
    p.setPen(stroke(c, b, 0.05));
    p.drawArc(part(b, 0.26, 0.2, 0.26, 0.22), 30 * 16, 240 * 16);
    p.drawArc(part(b, 0.44, 0.2, 0.26, 0.24), -60 * 16, 240 * 16);
    p.drawLine(at(b, 0.48, 0.42), at(b, 0.48, 0.56));
}

}  // namespace

void PermissionSymbols::draw(QPainter& painter, const QRectF& box, std::string_view name,
                             const QColor& color) {
    using Draw = void (*)(QPainter&, const QRectF&, const QColor&);
    // The table is built on first use. Its keys view string literals, so they stay valid.
    static const std::map<std::string_view, Draw> symbols{
        {"rectangle.on.rectangle.slash", screens},
        {"mic.slash.fill", microphone},
        {"video.slash.fill", video},
        {"figure.walk.motion", figure},
        {"waveform.circle", waveform},
        {"text.bubble", bubble},
        {"arrow.right.circle.fill", arrowRight},
        {"gearshape.fill", gear},
        {"arrow.clockwise.circle.fill", arrowClockwise},
        {"brain.head.profile", brain},
    };
    const auto symbol = symbols.find(name);
    if (symbol == symbols.end()) return;
    // The caller's painter state is restored after the symbol, whatever the symbol changed.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::NoBrush);
    symbol->second(painter, box, color);
    painter.restore();
}

// Drawn on a canvas of its own, so that the marks cut out of a symbol show what lies below.
QPixmap PermissionSymbols::pixmap(std::string_view name, const QColor& color, int size) {
    // The canvas has twice the pixels: size 14 gives 28 x 28 pixels that paint as 14 x 14.
    const qreal ratio = 2.0;
    QPixmap canvas(static_cast<int>(size * ratio), static_cast<int>(size * ratio));
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // The box is inset 1 on each side, so size 18 draws in (1, 1, 16, 16), leaving room for the
    // round caps.
    draw(painter, QRectF(1, 1, size - 2, size - 2), name, color);
    return canvas;
}

}  // namespace velko
