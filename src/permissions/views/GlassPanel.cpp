/*
 * Paints a rounded translucent card by hand. Each paint clips to the rounded shape, lays down the
 * dark pane, the black wash, the tint and a corner light, then unclips and strokes the edge.
 */
#include "permissions/views/GlassPanel.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace velko {

GlassPanel::GlassPanel(qreal cornerRadius, QColor tint, QWidget* parent)
    : QWidget(parent), cornerRadius_(cornerRadius), tint_(tint) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void GlassPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the 1-pixel edge stroke inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius_,
                         cornerRadius_);
    painter.setClipPath(shape);
    // The thick material, then the faint dark wash over it.
    painter.fillRect(rect(), QColor(38, 42, 52, 214));
    painter.fillRect(rect(), QColor(0, 0, 0, 38));
    QColor tint = tint_;
    // setAlphaF replaces the tint's own alpha, so every tint washes at 16%.
    tint.setAlphaF(0.16);
    painter.fillRect(rect(), tint);
    QRadialGradient light(QPointF(0, 0), 100);
    light.setColorAt(0, QColor(255, 255, 255, 46));
    light.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(rect(), light);
    // Unclipped so the clip path does not cut the edge stroke in half.
    painter.setClipping(false);
    painter.setPen(QPen(QColor(255, 255, 255, 51), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

}  // namespace velko
