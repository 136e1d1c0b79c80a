/*
 * Builds the panel widget and wires it to a SpotlightSearchModel. Field edits, Return, toggle
 * clicks and Submit clicks go to the model, and the model's changed stream calls render, which
 * pushes the state back into the toggles, the Submit button and the field. An event filter reports
 * the field's focus changes to the model. The two button classes draw themselves on the glass
 * style, and each ModeToggle animates its own compacting. spotlightSearchPanels hands the overlay
 * a factory that builds a new view each time it is called.
 */
#include "screen/views/SpotlightSearchView.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

#include "overlay/views/GlassStyle.h"
#include "overlay/views/Icons.h"

namespace velko {

namespace {

constexpr double kCornerRadius = 12;
constexpr double kToggleRadius = 8;
constexpr double kSmallText = 11;

struct ToggleLook {
    icons::Symbol symbol;
    const char* title;
    const char* firstColour;
    const char* secondColour;
};

constexpr ToggleLook kSearchLook{icons::Symbol::globe, "Search", "60A5FA", "3B82F6"};
constexpr ToggleLook kSmartLook{icons::Symbol::brain, "Smart", "9E00FF", "7C3AED"};

// The colour is returned as a copy with only its alpha changed.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

void paintButtonShadow(QPainter& painter, const QPainterPath& shape) {
    glass::paintSoftShadow(painter, shape, 4, QPointF(0, 2), 0.2);
}

// A mode toggle: icon and title, compacted to the icon while the user types. The change eases in
// and out over 0.2 s: the padding and the gap narrow while the title shrinks and fades.
class ModeToggle final : public QAbstractButton {
public:
    static constexpr int compactingMilliseconds = 200;

    // The animation is a child of the toggle, so it goes with the toggle. The closing
    // setCompactness(0) gives the toggle its full size before the first layout.
    ModeToggle(const ToggleLook& look, QWidget* parent)
        : QAbstractButton(parent), look_(look), compacting_(new QVariantAnimation(this)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(look.title);
        setObjectName(look.title);
        compacting_->setDuration(compactingMilliseconds);
        compacting_->setEasingCurve(QEasingCurve::InOutQuad);
        connect(compacting_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setCompactness(value.toDouble()); });
        setCompactness(0);
    }

    // A change of `compact` while the toggle is on screen animates; before, it is taken at once.
    void present(bool active, bool compact) {
        // Only a real change of the active state repaints.
        if (active != active_) {
            active_ = active;
            update();
        }
        if (compact == compact_) return;
        compact_ = compact;
        // Stopping first means a reversal mid-way starts from the current compactness_ rather than
        // from the far end. The duration stays 200 ms even over the shorter distance.
        compacting_->stop();
        // A hidden toggle has nothing to animate, so it jumps straight to its end size.
        if (!isVisible()) {
            setCompactness(compact ? 1 : 0);
            return;
        }
        compacting_->setStartValue(compactness_);
        compacting_->setEndValue(compact ? 1.0 : 0.0);
        compacting_->start();
    }
    bool isActive() const { return active_; }
    // Where the toggle is heading; its size follows within 0.2 s.
    bool isCompact() const { return compact_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the 0.5-wide outline inside the widget's bounds.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = glass::roundedRect(box, kToggleRadius);
        paintButtonShadow(painter, shape);
        paintBackground(painter, box, shape);
        const QColor text = active_ ? glass::white(1) : glass::white(0.9);
        // The icon is an 11-pixel square, padding() from the left edge and centred vertically.
        const QRectF icon(padding(), (height() - kSmallText) / 2, kSmallText, kSmallText);
        icons::paint(painter, look_.symbol, icon, text);
        // A fully compact toggle draws no title. Meanwhile the 3-pixel gap between the icon and
        // the title shrinks to 0 as compactness rises.
        if (compactness_ < 1) paintTitle(painter, icon.right() + 3 * (1 - compactness_), text);
    }

private:
    // The side padding is 10 with the title and 8 with the icon alone.
    double padding() const { return 10 - 2 * compactness_; }
    int titleWidth() const {
        return QFontMetrics(glass::font(kSmallText, QFont::Medium)).horizontalAdvance(look_.title);
    }

    void setCompactness(double compactness) {
        compactness_ = compactness;
        const QFontMetrics metrics(glass::font(kSmallText, QFont::Medium));
        // For a title 40 pixels wide at compactness 0, the title part is 43, so the width is 20 +
        // 11 + 43 = 74. At compactness 1 it is 16 + 11 = 27.
        const double title = (1 - compactness) * (3 + titleWidth());
        // Fixing the size on every animation step makes the layout follow the toggle's width frame
        // by frame. The height stays 10 plus the font's height throughout.
        setFixedSize(static_cast<int>(std::lround(padding() * 2 + kSmallText + title)),
                     10 + metrics.height());
        update();
    }

    // The title scales about its centre as it fades.
    void paintTitle(QPainter& painter, double left, const QColor& colour) const {
        // At compactness 0.5 the title is drawn at half opacity and half size.
        const double shown = 1 - compactness_;
        const QRectF title(left, 0, titleWidth(), height());
        painter.save();
        painter.setOpacity(shown);
        painter.translate(title.center());
        // Translating to the centre, scaling, and translating back makes the scale shrink the
        // title toward its centre rather than toward the widget's corner.
        painter.scale(shown, shown);
        painter.translate(-title.center());
        painter.setFont(glass::font(kSmallText, QFont::Medium));
        painter.setPen(colour);
        painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, look_.title);
        painter.restore();
    }

    // The background has three layers: a flat white base, a diagonal gradient fill, and a thin
    // vertical gradient outline. Active toggles take their two colours with alpha, and inactive
    // ones take translucent white.
    void paintBackground(QPainter& painter, const QRectF& box, const QPainterPath& shape) const {
        const QColor first = glass::color(look_.firstColour);
        const QColor second = glass::color(look_.secondColour);
        painter.fillPath(shape, glass::white(active_ ? 0.12 : 0.06));  // thin / ultra-thin
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, active_ ? withAlpha(first, 0.3) : glass::white(0.1));
        fill.setColorAt(1, active_ ? withAlpha(second, 0.2) : glass::white(0.05));
        painter.fillPath(shape, fill);
        QLinearGradient outline(box.topLeft(), box.bottomLeft());
        outline.setColorAt(0, active_ ? withAlpha(first, 0.5) : glass::white(0.3));
        outline.setColorAt(1, active_ ? withAlpha(second, 0.3) : glass::white(0.1));
        painter.setPen(QPen(QBrush(outline), 0.5));
        painter.drawPath(shape);
    }

    ToggleLook look_;
    bool active_ = false;
    bool compact_ = false;
    double compactness_ = 0;  // 0 with the title, 1 the icon alone
    QVariantAnimation* compacting_;
};

// "Submit ↩" on the glass button background; half transparent while it cannot act.
class SubmitButton final : public QAbstractButton {
public:
    explicit SubmitButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName("Submit");
        const QFontMetrics metrics(glass::font(kSmallText, QFont::Medium));
        // The button leaves 10 pixels on each side of the text and 10 pixels of vertical room
        // beyond the font's height.
        setFixedSize(20 + metrics.horizontalAdvance("Submit ↩"), 10 + metrics.height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The opacity is set before anything is drawn, so the shadow and the background fade
        // together with the text.
        painter.setOpacity(isEnabled() ? 1.0 : 0.5);
        const QPainterPath shape =
            glass::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kToggleRadius);
        paintButtonShadow(painter, shape);
        glass::paintButtonBackground(painter, shape);
        painter.setFont(glass::font(kSmallText, QFont::Medium));
        painter.setPen(glass::white(0.9));
        painter.drawText(rect(), Qt::AlignCenter, "Submit ↩");
    }
};

}  // namespace

SpotlightSearchView::SpotlightSearchView(MainLoop& loop, SpotlightQuestionPipeline& pipeline,
                                         bool smartMode, QWidget* parent)
    : QWidget(parent), model_(loop, pipeline, smartMode) {
    setObjectName("SpotlightSearchView");
    // The translucent background lets the rounded glass corners painted in paintEvent show through
    // outside the shape.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(SpotlightSearchModel::searchBarWidth, SpotlightSearchModel::searchBarHeight);
    auto* bar = new QHBoxLayout(this);
    // The bar is inset 20 pixels on each side. The field's stretch of 1 gives it all the width the
    // buttons leave.
    bar->setContentsMargins(20, 0, 20, 0);
    bar->setSpacing(12);
    field_ = new QLineEdit(this);
    field_->setObjectName("QuestionField");
    field_->setPlaceholderText("Ask about your screen");
    field_->setFrame(false);
    field_->setFont(glass::font(16, QFont::Medium));
    field_->setStyleSheet("QLineEdit { background: transparent; color: white; }");
    // The filter lets eventFilter see the field's focus events and pass them to the model.
    field_->installEventFilter(this);
    bar->addWidget(field_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    searchToggle_ = new ModeToggle(kSearchLook, this);
    smartToggle_ = new ModeToggle(kSmartLook, this);
    submit_ = new SubmitButton(this);
    buttons->addWidget(searchToggle_);
    buttons->addWidget(smartToggle_);
    buttons->addWidget(submit_);
    bar->addLayout(buttons);

    // This fires on every edit. The model ignores text that is equal to what it already has.
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_.setQuestion(text.toStdString()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { model_.submitQuestion(); });
    connect(searchToggle_, &QAbstractButton::clicked, this, [this] { model_.toggleSearch(); });
    connect(smartToggle_, &QAbstractButton::clicked, this, [this] { model_.toggleSmart(); });
    connect(submit_, &QAbstractButton::clicked, this, [this] { model_.submitQuestion(); });
    // The subscription lives as long as the view, so render never runs after the view is gone.
    changed_ = model_.changed().subscribe([this](std::monostate) { render(); });
    // The first render shows the initial mode (Smart when smartMode is set) before any change
    // arrives.
    render();
}

void SpotlightSearchView::render() {
    // The two toggles are the ModeToggles created in the constructor. While the user types, both
    // are compact.
    static_cast<ModeToggle*>(searchToggle_)->present(model_.searchModeActive(), model_.isTyping());
    static_cast<ModeToggle*>(smartToggle_)->present(model_.smartModeActive(), model_.isTyping());
    // setEnabled is called only on a change, which avoids a repaint on every render.
    if (submit_->isEnabled() != model_.canSubmit()) submit_->setEnabled(model_.canSubmit());
    field_->setEnabled(!model_.isProcessing());
    // Focus is only ever pushed into the field, never taken out of it. This check keeps render
    // from refocusing a field that already has focus.
    if (model_.isTextFieldFocused() && !field_->hasFocus()) field_->setFocus(Qt::OtherFocusReason);
}

void SpotlightSearchView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The glass is painted over the whole rectangle with 12-pixel corners, and the child widgets
    // draw on top of it.
    glass::paintGlassEffect(painter, QRectF(rect()), kCornerRadius, glass::blue());
}

void SpotlightSearchView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The base handler runs first. The model then asks for focus 0.1 s later, and that request
    // arrives here through render.
    model_.appear();
}

bool SpotlightSearchView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::FocusIn) model_.focusChanged(true);
    if (watched == field_ && event->type() == QEvent::FocusOut) model_.focusChanged(false);
    // The event is passed on, so the field still handles its own focus changes.
    return QWidget::eventFilter(watched, event);
}

std::function<QWidget*(bool, QWidget*)> spotlightSearchPanels(MainLoop& loop,
                                                              SpotlightQuestionPipeline& pipeline) {
    // The loop and the pipeline are captured by reference, so they must outlive the returned
    // function. Each view belongs to `parent` when one is given.
    return [&loop, &pipeline](bool smartMode, QWidget* parent) -> QWidget* {
        return new SpotlightSearchView(loop, pipeline, smartMode, parent);
    };
}

}  // namespace velko
