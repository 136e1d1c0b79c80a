#pragma once

#include <QEasingCurve>

class QWidget;

namespace velko::glass {

// Fade `widget`, its children with it, over `seconds` on Qt's loop: in from nothing, or out from
// where it stands (a fade under way gives way). Once faded in, the widget is drawn directly
// again, so the fade costs nothing after it is over.
void fadeIn(QWidget& widget, double seconds, QEasingCurve::Type curve);
void fadeOut(QWidget& widget, double seconds, QEasingCurve::Type curve);
// The opacity `widget` is drawn at now.
double fadeOpacity(const QWidget& widget);

}  // namespace velko::glass
