/*
 * Builds fonts sized in pixels and plain-text labels whose text colour is set through the label's
 * palette.
 */
#include "accounts/views/TextStyle.h"

namespace velko {

QFont TextStyle::font(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QLabel* TextStyle::label(const std::string& text, int pixelSize, QFont::Weight weight,
                         const QColor& color, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    // Plain text, so a title or subtitle containing markup is shown literally and never read as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(pixelSize, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

}  // namespace velko
