#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

class QLabel;
class QScrollArea;
class QSize;
class QVBoxLayout;
class QWidget;

namespace velko {

// A label of the smart panel's pieces: plain text (outside text is never markup), in the glass
// font of `size` points, wrapped unless `wraps` is false.
QLabel* panelLabel(const QString& text, double size, QFont::Weight weight, const QColor& color,
                   QWidget* parent, bool wraps = true);

// Makes `owner` a fixed-size card of blue-tinted glass (corner radius 16) and answers the column
// its content goes into, with the given margins and spacing.
QVBoxLayout* glassCardColumn(QWidget& owner, const QSize& size, const QMargins& margins,
                             int spacing);

// A vertically scrolling area without a frame or horizontal bar that shows the glass behind it:
// `content` fills its width. Its vertical bar, when shown, is a thin translucent handle.
QScrollArea* glassScrollArea(QWidget* content, QWidget* parent);

// Has `scroll` size its content itself, now and whenever the content's layout or the area's
// width changes: the height the content's wrapped lines need at the area's width. An area that
// sizes its content on its own sees its own layout requests only, not those of rows rebuilt
// inside the content, which would stay squeezed into their old height, drawn through each other.
void fitScrollContent(QScrollArea& scroll);
// Sizes the content of an area that `fitScrollContent` fits at once, as rows just made are.
void refitScrollContent(QScrollArea& scroll);

// A small circular progress indicator: a still ring with a bright arc.
QWidget* progressRing(double diameter, const QColor& color, QWidget* parent);

}  // namespace velko
