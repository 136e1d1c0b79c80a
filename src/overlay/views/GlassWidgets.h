#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "overlay/views/Icons.h"

namespace velko {

// A card of glass behind its children, with rounded corners; its shape takes clicks. The glass
// is drawn once for each size and copied from then on: a child that repaints (the live bars,
// thirty times a second) has the card beneath it repainted too, in a translucent window.
class GlassCard final : public QWidget {
public:
    GlassCard(double cornerRadius, std::optional<QColor> tint, QWidget* parent = nullptr);

    // An opaque backing under the glass, for a card that lies over another window's text.
    void setOpaque(bool opaque);
    bool isOpaque() const { return opaque_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const QImage& glass();

    double cornerRadius_;
    std::optional<QColor> tint_;
    bool opaque_ = false;
    QImage glass_;
};

// A button drawn by a function, that shrinks a little while pressed and rises while hovered
// when it has the scaling style.
class PaintedButton final : public QAbstractButton {
public:
    using Painter = std::function<void(QPainter&, const QRectF&, const PaintedButton&)>;

    PaintedButton(QSize size, Painter painter, bool scales, QWidget* parent = nullptr);

    bool isHovered() const { return hovered_; }
    QSize sizeHint() const override { return size_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QSize size_;
    Painter painter_;
    bool scales_;
    bool hovered_ = false;
};

// A label that remembers the heights its text needs at the widths asked: the panels' layouts ask
// on every pass, for every label beside the one that changed, and a label works it out anew each
// time, shaping its text again (colour emoji are decoded from their PNG images at each shaping).
// What the height depends on is compared at each question, so a new text, font or margin is
// measured anew.
class MeasuredLabel final : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override;

private:
    struct Measured {
        QString text;
        QFont font;
        bool wraps = false;
        Qt::TextFormat format = Qt::AutoText;
        int margin = 0;
        int indent = 0;
        QMargins contents;
        bool operator==(const Measured&) const = default;
    };
    Measured measuredNow() const;

    mutable Measured measured_;
    // The last few widths asked and their heights.
    mutable std::vector<std::pair<int, int>> heights_;
};

// Plain text (never rich text) in white at `opacity`, on nothing.
QLabel* glassLabel(const QString& text, double size, QFont::Weight weight, double opacity,
                   QWidget* parent);
// The same in another colour.
QLabel* glassLabel(const QString& text, double size, QFont::Weight weight, const QColor& color,
                   QWidget* parent);

// The round close control of a card's header.
PaintedButton* makeCloseButton(QWidget* parent, std::function<void()> action);

// One symbol in one colour, in a square of `size` points plus a point of margin each side.
class SymbolView final : public QWidget {
public:
    SymbolView(icons::Symbol symbol, QColor color, double size, QWidget* parent);

    void setSymbol(icons::Symbol symbol, QColor color);
    icons::Symbol symbol() const { return symbol_; }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    icons::Symbol symbol_;
    QColor color_;
};

}  // namespace velko
