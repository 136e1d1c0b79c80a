#include "screen/views/SpotlightSearchView.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>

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

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

void paintButtonShadow(QPainter& painter, const QPainterPath& shape) {
    glass::paintSoftShadow(painter, shape, 4, QPointF(0, 2), 0.2);
}

// A mode toggle: icon and title, compacted to the icon while the user types.
class ModeToggle final : public QAbstractButton {
public:
    ModeToggle(const ToggleLook& look, QWidget* parent) : QAbstractButton(parent), look_(look) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(look.title);
    }

    void show(bool active, bool compact) {
        active_ = active;
        compact_ = compact;
        const QFontMetrics metrics(glass::font(kSmallText, QFont::Medium));
        const int padding = compact ? 8 : 10;
        const int title = compact ? 0 : 3 + metrics.horizontalAdvance(look_.title);
        setFixedSize(padding * 2 + int(kSmallText) + title, 10 + metrics.height());
        update();
    }
    bool isActive() const { return active_; }
    bool isCompact() const { return compact_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = glass::roundedRect(box, kToggleRadius);
        paintButtonShadow(painter, shape);
        paintBackground(painter, box, shape);
        const QColor text = active_ ? glass::white(1) : glass::white(0.9);
        const int padding = compact_ ? 8 : 10;
        const QRectF icon(padding, (height() - kSmallText) / 2, kSmallText, kSmallText);
        icons::paint(painter, look_.symbol, icon, text);
        if (compact_) return;
        painter.setFont(glass::font(kSmallText, QFont::Medium));
        painter.setPen(text);
        painter.drawText(QRectF(icon.right() + 3, 0, width(), height()),
                         Qt::AlignLeft | Qt::AlignVCenter, look_.title);
    }

private:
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
};

// "Submit ↩" on the glass button background; half transparent while it cannot act.
class SubmitButton final : public QAbstractButton {
public:
    explicit SubmitButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName("Submit");
        const QFontMetrics metrics(glass::font(kSmallText, QFont::Medium));
        setFixedSize(20 + metrics.horizontalAdvance("Submit ↩"), 10 + metrics.height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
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
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(SpotlightSearchModel::searchBarWidth, SpotlightSearchModel::searchBarHeight);
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(20, 0, 20, 0);
    bar->setSpacing(12);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText("Ask about your screen");
    field_->setFrame(false);
    field_->setFont(glass::font(16, QFont::Medium));
    field_->setStyleSheet("QLineEdit { background: transparent; color: white; }");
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

    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_.setQuestion(text.toStdString()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { model_.submitQuestion(); });
    connect(searchToggle_, &QAbstractButton::clicked, this, [this] { model_.toggleSearch(); });
    connect(smartToggle_, &QAbstractButton::clicked, this, [this] { model_.toggleSmart(); });
    connect(submit_, &QAbstractButton::clicked, this, [this] { model_.submitQuestion(); });
    changed_ = model_.changed().subscribe([this](std::monostate) { render(); });
    render();
}

void SpotlightSearchView::render() {
    static_cast<ModeToggle*>(searchToggle_)->show(model_.searchModeActive(), model_.isTyping());
    static_cast<ModeToggle*>(smartToggle_)->show(model_.smartModeActive(), model_.isTyping());
    submit_->setEnabled(model_.canSubmit());
    submit_->update();
    field_->setEnabled(!model_.isProcessing());
    if (model_.isTextFieldFocused() && !field_->hasFocus()) field_->setFocus(Qt::OtherFocusReason);
}

void SpotlightSearchView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    glass::paintGlassEffect(painter, QRectF(rect()), kCornerRadius, glass::blue());
}

void SpotlightSearchView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.appear();
}

bool SpotlightSearchView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::FocusIn) model_.focusChanged(true);
    if (watched == field_ && event->type() == QEvent::FocusOut) model_.focusChanged(false);
    return QWidget::eventFilter(watched, event);
}

std::function<QWidget*(bool, QWidget*)> spotlightSearchPanels(MainLoop& loop,
                                                              SpotlightQuestionPipeline& pipeline) {
    return [&loop, &pipeline](bool smartMode, QWidget* parent) -> QWidget* {
        return new SpotlightSearchView(loop, pipeline, smartMode, parent);
    };
}

}  // namespace velko
