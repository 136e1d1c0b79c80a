#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace velko::icons {

// The symbols the panels show, bundled as SVG and drawn in one colour.
enum class Symbol {
    pauseFill,
    playFill,
    stopFill,
    sparkles,
    questionmarkCircle,
    ellipsis,
    xmarkCircleFill,
    brainHeadProfile,
    keyboard,
    eye,
    eyeSlash,
    message,
    messageFill,
    brainFill,
    boltFill,
    rectanglePortraitAndArrowRight,
    power,
    personCircleFill,
    globe,
    brain,
};

// Draws `symbol` fitted into `rect`, in `color`.
void paint(QPainter& painter, Symbol symbol, const QRectF& rect, const QColor& color);

}  // namespace velko::icons
