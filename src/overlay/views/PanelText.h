#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace velko {

// A label of the smart panel's pieces: plain text (outside text is never markup), in the glass
// font of `size` points, wrapped unless `wraps` is false.
QLabel* panelLabel(const QString& text, double size, QFont::Weight weight, const QColor& color,
                   QWidget* parent, bool wraps = true);

// A small circular progress indicator: a still ring with a bright arc.
QWidget* progressRing(double diameter, const QColor& color, QWidget* parent);

}  // namespace velko
