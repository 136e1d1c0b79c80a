/*
 * Builds the small widgets the panel views share: plain-text labels in the glass font, a
 * fixed-size blue glass card with a column for its content, a frameless translucent scroll area,
 * and a small progress ring. fitScrollContent attaches a fitter as a child of a scroll area. The
 * fitter turns off the area's own sizing and resizes the content to the viewport's width and to
 * the height the content needs, whenever the content asks for layout or the content or viewport is
 * resized. refitScrollContent finds that fitter by its object name and runs it again. The area's
 * widget must be set, and must have a layout, before fitScrollContent is called.
 */
#include "overlay/views/PanelText.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "overlay/views/GlassStyle.h"
#include "overlay/views/GlassWidgets.h"

namespace velko {
namespace {

class ProgressRing final : public QWidget {
public:
    ProgressRing(double diameter, const QColor& color, QWidget* parent)
        : QWidget(parent), color_(color) {
        // Rounds the diameter to the nearest whole pixel: 23.6 gives 24.1, which truncates to 24.
        const int side = static_cast<int>(diameter + 0.5);
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 2-pixel pen is centred on the path, so insetting by 1.5 on each side keeps the whole
        // stroke inside the widget.
        const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        QColor faint = color_;
        // The still ring keeps a quarter of the colour's own alpha: an alpha of 0.8 draws the ring
        // at 0.2.
        faint.setAlphaF(color_.alphaF() * 0.25F);
        painter.setPen(QPen(faint, 2));
        painter.drawEllipse(ring);
        painter.setPen(QPen(color_, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt measures angles in sixteenths of a degree, so the arc starts at twelve o'clock (90°),
        // and the negative span runs it 100° clockwise.
        painter.drawArc(ring, 90 * 16, -100 * 16);
    }

private:
    QColor color_;
};

}  // namespace

QLabel* panelLabel(const QString& text, double size, QFont::Weight weight, const QColor& color,
                   QWidget* parent, bool wraps) {
    auto* label = new MeasuredLabel(parent);
    // Plain text means angle brackets or entities in outside text show literally instead of being
    // parsed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(wraps);
    label->setFont(glass::font(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QVBoxLayout* glassCardColumn(QWidget& owner, const QSize& size, const QMargins& margins,
                             int spacing) {
    owner.setAttribute(Qt::WA_TranslucentBackground);
    owner.setFixedSize(size);
    // The card is placed by geometry rather than by a layout; the owner's size is fixed just
    // above, so the card never has to follow it.
    auto* card = new GlassCard(16, glass::blue(), &owner);
    card->setGeometry(owner.rect());
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(margins);
    column->setSpacing(spacing);
    return column;
}

QScrollArea* glassScrollArea(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With this on, the area keeps its content as wide as the viewport; fitScrollContent later
    // turns it off and takes over the sizing.
    scroll->setWidgetResizable(true);
    // An unfilled viewport lets the glass behind the area show through.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // setWidget turns the content's background filling on: a light window colour under white text.
    content->setAutoFillBackground(false);
    // A thin handle on the glass: no arrows, no groove, and clear of the panel's rounded corner
    // below it, which the platform's opaque bar would square off.
    scroll->verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical { width: 10px; background: transparent; margin: 4px 0 16px 0; }"
        " QScrollBar::handle:vertical { background: rgba(255, 255, 255, 77); margin: 0 3px;"
        " border-radius: 2px; min-height: 24px; }"
        " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none;"
        " background: none; }"
        " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
    return scroll;
}

namespace {

// Holds the content and the viewport, never the area: both stay watched while the area is
// destroyed, which is by then a plain QWidget, and their own deletion clears the pointers.
class ScrollContentFitter final : public QObject {
public:
    // The content is read from scroll.widget(), so setWidget must already have been called. The
    // fitter is a child of the area and is destroyed with it.
    explicit ScrollContentFitter(QScrollArea& scroll)
        : QObject(&scroll), content_(scroll.widget()), viewport_(scroll.viewport()) {
        // refitScrollContent finds the fitter by this name among the area's direct children.
        setObjectName(name);
        // Turning this off leaves the fitter as the only thing that sizes the content.
        scroll.setWidgetResizable(false);
        content_->installEventFilter(this);
        viewport_->installEventFilter(this);
    }

    static constexpr const char* name = "ScrollContentFitter";

    void fit() {
        QWidget* content = content_;
        QWidget* viewport = viewport_;
        // Resizing the content sends it a Resize event, which comes back here through the filter;
        // the flag ends that re-entry at once.
        if (fitting_ || !content || !viewport) return;
        fitting_ = true;
        // The nested layouts take the change in, deepest first, before the content is measured.
        auto nested = content->findChildren<QWidget*>();
        for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
            // Hidden widgets are skipped, so their layouts stay as they are.
            if ((*it)->layout() && !(*it)->isHidden()) (*it)->layout()->activate();
        }
        content->layout()->activate();
        const int width = viewport->width();
        // Height is the largest of the height needed at this width, the minimum hint and the
        // viewport height. With a 300×200 viewport, content that needs 450 gets 450 and scrolls,
        // while content that needs 120 gets 200 and fills the view.
        const int height = std::max({content->heightForWidth(width),
                                     content->minimumSizeHint().height(), viewport->height()});
        // Resizing only on a real change avoids sending a needless Resize event.
        if (content->size() != QSize(width, height)) content->resize(width, height);
        fitting_ = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        const bool content = watched == content_;
        if ((content && type == QEvent::LayoutRequest) ||
            ((content || watched == viewport_) && type == QEvent::Resize)) {
            fit();
        }
        // Events are only observed, never consumed.
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> content_;
    QPointer<QWidget> viewport_;
    bool fitting_ = false;
};

}  // namespace

void fitScrollContent(QScrollArea& scroll) {
    (new ScrollContentFitter(scroll))->fit();
}

void refitScrollContent(QScrollArea& scroll) {
    // Areas that were never fitted have no such child, and then nothing happens.
    auto* fitter =
        scroll.findChild<QObject*>(ScrollContentFitter::name, Qt::FindDirectChildrenOnly);
    if (fitter) static_cast<ScrollContentFitter*>(fitter)->fit();
}

QWidget* progressRing(double diameter, const QColor& color, QWidget* parent) {
    return new ProgressRing(diameter, color, parent);
}

}  // namespace velko
