#pragma once

#include <string>

#include <QColor>
#include <QFont>
#include <QLabel>

namespace velko {

// Labels of the sign-in card: the system font at a size in pixels, always plain text.
struct TextStyle {
    static QFont font(int pixelSize, QFont::Weight weight);
    static QLabel* label(const std::string& text, int pixelSize, QFont::Weight weight,
                         const QColor& color, QWidget* parent);
    static QColor gray() { return QColor(142, 142, 147); }
    static QColor blue() { return QColor(0, 122, 255); }
};

}  // namespace velko
