/*
 * Widgets built on the glass style. GlassCard renders its glass into a cached image per
 * device-pixel size and repaints by copying that image. It also marks itself for PanelShape and
 * reports show, hide, move and resize, so the window's shape follows the cards. PaintedButton
 * hands drawing to a function, passing a label rect shifted for hover and press. MeasuredLabel
 * caches heightForWidth answers while nothing that affects the height changes. glassLabel builds
 * those labels, and SymbolView draws one icon.
 */
#include "overlay/views/GlassWidgets.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

#include "overlay/views/GlassStyle.h"
#include "overlay/views/Icons.h"
#include "overlay/views/PanelShape.h"
#include "platform/qt/WidgetDump.h"

namespace velko {

GlassCard::GlassCard(double cornerRadius, std::optional<QColor> tint, QWidget* parent)
    : QWidget(parent), cornerRadius_(cornerRadius), tint_(tint) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Storing the radius is what makes PanelShape::of include this card in the window's region.
    PanelShape::markCard(*this, cornerRadius);
}

void GlassCard::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The clip limits the copy to the damaged area. A small child repainting then costs only that
    // area of the cached image.
    painter.setClipRegion(event->region());
    painter.drawImage(QPointF(0, 0), glass());
}

void GlassCard::setOpaque(bool opaque) {
    if (opaque == opaque_) return;
    opaque_ = opaque;
    WidgetDump::markOpaque(*this, opaque);
    // Clearing the image forces a redraw with or without the backing. The size check in glass()
    // alone would not notice the change.
    glass_ = QImage();
    update();
}

const QImage& GlassCard::glass() {
    const qreal ratio = devicePixelRatioF();
    // For example, 200 × 100 logical at a ratio of 1.5 gives a 300 × 150 image.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (glass_.size() == pixels && glass_.devicePixelRatio() == ratio) return glass_;
    glass_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    glass_.setDevicePixelRatio(ratio);
    // Corners outside the rounded shape stay transparent, so the window behind shows through them.
    glass_.fill(Qt::transparent);
    QPainter painter(&glass_);
    if (opaque_) {
        painter.setRenderHint(QPainter::Antialiasing);
        // The backing goes under the glass. The glass's 0.85 opacity would otherwise let other
        // windows show through.
        painter.fillPath(glass::roundedRect(QRectF(rect()), cornerRadius_), glass::backing());
    }
    glass::paintGlassEffect(painter, QRectF(rect()), cornerRadius_, tint_);
    return glass_;
}

void GlassCard::showEvent(QShowEvent*) {
    PanelShape::changed(*this);
}
void GlassCard::hideEvent(QHideEvent*) {
    PanelShape::changed(*this);
}
void GlassCard::moveEvent(QMoveEvent*) {
    PanelShape::changed(*this);
}
void GlassCard::resizeEvent(QResizeEvent*) {
    PanelShape::changed(*this);
}

PaintedButton::PaintedButton(QSize size, Painter painter, bool scales, QWidget* parent)
    : QAbstractButton(parent), size_(size), painter_(std::move(painter)), scales_(scales) {
    // The extra 2 px of height leaves room for the hover lift.
    setFixedSize(size_ + QSize(0, scales ? 2 : 0));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void PaintedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The label sits 2 points below the top so that it can rise by 2 while hovered.
    QRectF label(QPointF(0, scales_ ? 2 : 0), QSizeF(size_));
    if (scales_) {
        // Hovering moves the label from y = 2 up to y = 0, still inside the widget.
        if (hovered_) label.translate(0, -2);
        if (isDown()) {
            const QPointF centre = label.center();
            painter.translate(centre);
            // Scaling about the label's centre shrinks it in place, not towards the top-left.
            painter.scale(0.98, 0.98);
            painter.translate(-centre);
            painter.setOpacity(0.95);
        }
    }
    // setOpacity replaces rather than multiplies, so a disabled button draws at 0.45 even while
    // pressed.
    if (!isEnabled()) painter.setOpacity(0.45);
    painter_(painter, label, *this);
}

void PaintedButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void PaintedButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

PaintedButton* makeCloseButton(QWidget* parent, std::function<void()> action) {
    auto* close = new PaintedButton(
        QSize(14, 14),
        [](QPainter& painter, const QRectF& r, const PaintedButton&) {
            icons::paint(painter, icons::Symbol::xmarkCircleFill, r, glass::white(0.6));
        },
        false, parent);
    close->setAccessibleName("Close");
    // The action is moved into the lambda and lives as long as the button's connection.
    QObject::connect(close, &QAbstractButton::clicked, [action = std::move(action)] { action(); });
    return close;
}

SymbolView::SymbolView(icons::Symbol symbol, QColor color, double size, QWidget* parent)
    : QWidget(parent), symbol_(symbol), color_(color) {
    // For example, a size of 16 gives an 18 × 18 widget, and the icon fills the inner 16 × 16.
    setFixedSize(static_cast<int>(size + 2), static_cast<int>(size + 2));
}

void SymbolView::setSymbol(icons::Symbol symbol, QColor color) {
    symbol_ = symbol;
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    icons::paint(painter, symbol_, QRectF(rect()).adjusted(1, 1, -1, -1), color_);
}

MeasuredLabel::Measured MeasuredLabel::measuredNow() const {
    return {text(), font(), wordWrap(), textFormat(), margin(), indent(), contentsMargins()};
}

int MeasuredLabel::heightForWidth(int width) const {
    // At most four widths are kept. The oldest is evicted first, and a hit does not move its
    // entry.
    constexpr size_t kWidthsKept = 4;
    Measured now = measuredNow();
    // Any change to text, font, wrapping, format, margin, indent or contents margins drops every
    // cached height.
    if (now != measured_) {
        measured_ = std::move(now);
        heights_.clear();
    }
    for (const auto& [asked, height] : heights_) {
        if (asked == width) return height;
    }
    const int height = QLabel::heightForWidth(width);
    if (heights_.size() == kWidthsKept) heights_.erase(heights_.begin());
    heights_.emplace_back(width, height);
    return height;
}

QLabel* glassLabel(const QString& text, double size, QFont::Weight weight, double opacity,
                   QWidget* parent) {
    return glassLabel(text, size, weight, glass::white(opacity), parent);
}

QLabel* glassLabel(const QString& text, double size, QFont::Weight weight, const QColor& color,
                   QWidget* parent) {
    auto* label = new MeasuredLabel(text, parent);
    // Plain text keeps characters such as < and & from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(glass::font(size, weight));
    label->setStyleSheet(QString("color: rgba(%1, %2, %3, %4); background: transparent;")
                             .arg(color.red())
                             .arg(color.green())
                             .arg(color.blue())
                             .arg(color.alpha()));
    return label;
}

}  // namespace velko
