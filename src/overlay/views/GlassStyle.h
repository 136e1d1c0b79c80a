#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <optional>
#include <string_view>

class QPainter;

namespace velko::glass {

// The overlay's shared look: dark translucent glass with fine white highlights. The platform's
// blur materials have no X11 counterpart; a translucent fill stands in for them.

QColor color(std::string_view hex);
QColor white(double opacity);
QColor black(double opacity);
// The system blue the panels are tinted with.
QColor blue(double opacity = 1);
// The glass's own dark, without its translucency: what an opaque card lies on.
QColor backing();

QPainterPath roundedRect(const QRectF& rect, double radius);

// The glass behind a panel: the material, a darker multiply layer, an optional tint and a soft
// light in the top-left corner, drawn at 0.85 opacity and clipped to the rounded shape. Answers
// how many layers it drew (three, four with a tint).
int paintGlassEffect(QPainter& painter, const QRectF& rect, double cornerRadius,
                     std::optional<QColor> tint);
// A soft shadow under a shape, drawn in the margin around it.
void paintSoftShadow(QPainter& painter, const QPainterPath& shape, double radius, QPointF offset,
                     double opacity);
// Behind text buttons (a rounded rectangle of radius 8) and round icon buttons.
void paintButtonBackground(QPainter& painter, const QPainterPath& shape);
// The key cap of a shortcut list: 20 points high, and as wide as its key's name needs, at least
// 20 ("R" has a square cap, "Super" a wider one).
double keyCapWidth(const QString& name);
void paintKeyCap(QPainter& painter, const QPointF& topLeft, const QString& name);

// Fonts by point size, as the views are specified (logical pixels).
QFont font(double size, QFont::Weight weight = QFont::Normal);

}  // namespace velko::glass
