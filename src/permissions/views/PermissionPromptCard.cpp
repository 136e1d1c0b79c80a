/*
 * Builds the two welcome cards. The permission card is laid out once: a header row, a scrolling
 * message and a column of three buttons. After that it is only refilled. It subscribes to six of
 * the coordinator's published values, and each change calls rebuild. rebuild reads every value
 * afresh, sets icon, title and message, sizes the scroll area to the text, and shows or hides the
 * buttons and the card. A button logs its line, then calls back into the coordinator. The welcome
 * card is fixed text built once.
 */
#include "permissions/views/PermissionPromptCard.h"

#include <algorithm>

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "permissions/views/PermissionSymbols.h"
#include "platform/Log.h"
#include "platform/text/KeyNames.h"

namespace velko {
namespace {

const QColor kBlue(0, 122, 255);
const QColor kGreen(52, 199, 89);

// Scales the existing alpha rather than replacing it. The retry colour is kGreen at 0.7, and its
// button gradient's 0.3 stop comes out at 0.21.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

// Outside text in a card: plain text in the system font at a size in pixels.
QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
              QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text, so a message holding "<" or "&" shows as written instead of being read as
    // markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// alpha is a fraction turned into 0–255, and the blur is twice `radius`. For example, shadow(this,
// 0.2, 4, 2) gives shadow alpha 51, blur 8, 2 pixels down.
void shadow(QWidget* widget, qreal alpha, qreal radius, qreal down) {
    auto* effect = new QGraphicsDropShadowEffect(widget);
    effect->setColor(QColor(0, 0, 0, static_cast<int>(alpha * 255)));
    effect->setBlurRadius(radius * 2);
    effect->setOffset(0, down);
    widget->setGraphicsEffect(effect);
}

// The 30 x 30 round plate behind the permission's symbol.
class IconPlate : public QLabel {
public:
    explicit IconPlate(QWidget* parent) : QLabel(parent) {
        // The 30 x 30 size matches the circle drawn in paintEvent.
        setFixedSize(30, 30);
        setAlignment(Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        // Three passes: a faint white base, a blue diagonal gradient from 30% to 10% of kBlue's
        // alpha, then a 0.5-wide blue ring on the half-pixel inset.
        painter.setBrush(QColor(255, 255, 255, 26));  // the ultra-thin material
        painter.drawEllipse(circle);
        QLinearGradient fill(circle.topLeft(), circle.bottomRight());
        fill.setColorAt(0, withAlpha(kBlue, 0.3));
        fill.setColorAt(1, withAlpha(kBlue, 0.1));
        painter.setBrush(fill);
        painter.drawEllipse(circle);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withAlpha(kBlue, 0.4), 0.5));
        painter.drawEllipse(circle);
        // The plate's painter is ended first, because a widget can have only one active painter.
        // The base class then draws the label's pixmap, the symbol, on top of the plate.
        painter.end();
        QLabel::paintEvent(event);
    }
};

// A card button: as wide as the card, its label (text, then symbol) centred on a rounded pane
// tinted with its colour, drawn entirely by us.
class PermissionButton : public QPushButton {
public:
    PermissionButton(const QColor& background, QWidget* parent)
        : QPushButton(parent), background_(background) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        shadow(this, 0.2, 4, 2);
    }

    // As tall as its label with the margins around it.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    // Both hints come from the row layout that button() installs straight after construction. That
    // layout must exist before any size query.
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        // A pressed button gets a brighter base (alpha 38 instead of 26); no other pressed state
        // is shown.
        painter.fillPath(shape, QColor(255, 255, 255, isDown() ? 38 : 26));
        QLinearGradient fill(rect().topLeft(), rect().bottomRight());
        fill.setColorAt(0, withAlpha(background_, 0.3));
        fill.setColorAt(1, withAlpha(background_, 0.1));
        painter.fillPath(shape, fill);
        // The edge gradient runs top to bottom, from 50% to 20% of the button colour, over a
        // 0.5-wide stroke.
        QLinearGradient edge(rect().topLeft(), rect().bottomLeft());
        edge.setColorAt(0, withAlpha(background_, 0.5));
        edge.setColorAt(1, withAlpha(background_, 0.2));
        // The base paintEvent is never called, so the style draws nothing. The visible label comes
        // only from the child widgets.
        painter.strokePath(shape, QPen(QBrush(edge), 0.5));
    }

private:
    const QColor background_;
};

}  // namespace

// The return after the switch covers values outside the enum; the card then shows "Velko Setup: "
// with nothing after it.
std::string_view PermissionPromptCard::title(PermissionType type) {
    switch (type) {
        case PermissionType::screenRecording: return "Screen Access";
        case PermissionType::microphone: return "Microphone";
        case PermissionType::camera: return "Camera (Optional)";
        case PermissionType::accessibility: return "Accessibility";
        case PermissionType::speech: return "Speech Recognition";
        case PermissionType::dictation: return "Dictation Service";
    }
    return "";
}

// Each name here is a key in PermissionSymbols::draw's table; a name missing there draws an empty
// pixmap.
std::string_view PermissionPromptCard::icon(PermissionType type) {
    switch (type) {
        case PermissionType::screenRecording: return "rectangle.on.rectangle.slash";
        case PermissionType::microphone: return "mic.slash.fill";
        case PermissionType::camera: return "video.slash.fill";
        case PermissionType::accessibility: return "figure.walk.motion";
        case PermissionType::speech: return "waveform.circle";
        case PermissionType::dictation: return "text.bubble";
    }
    return "";
}

PermissionPromptCard::PermissionPromptCard(PermissionSetupCoordinator& coordinator, QWidget* parent)
    : GlassPanel(18, kBlue, parent), coordinator_(coordinator) {
    setObjectName("permissionPromptCard");
    setFixedWidth(cardWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 25, 20, 25);
    column->setSpacing(18);
    // A fixed-size constraint makes the card follow its contents. When rebuild hides buttons or
    // resizes the scroll area, the card shrinks or grows with them.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(header());
    column->addWidget(messageArea());
    column->addWidget(buttonColumn());

    // One handler serves all six values. It ignores the value it is given because rebuild reads
    // each current value itself. The subscriptions are kept in subscriptions_ for the card's
    // lifetime.
    const auto changed = [this](const auto&) { rebuild(); };
    subscriptions_.push_back(coordinator_.isShowingPermissionPrompt().subscribe(changed));
    subscriptions_.push_back(coordinator_.currentPermissionTypeForPrompt().subscribe(changed));
    subscriptions_.push_back(coordinator_.promptMessage().subscribe(changed));
    subscriptions_.push_back(coordinator_.showProceedButton().subscribe(changed));
    subscriptions_.push_back(coordinator_.showSettingsButton().subscribe(changed));
    subscriptions_.push_back(coordinator_.showRetryButton().subscribe(changed));
}

QWidget* PermissionPromptCard::header() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 5);
    // The icon is an IconPlate, so the pixmap set by rebuild is painted over the round plate.
    icon_ = new IconPlate(row);
    icon_->setObjectName("permissionIcon");
    shadow(icon_, 0.15, 2, 1);
    // The title starts empty; rebuild fills it once a permission type is published.
    title_ = label("", 20, QFont::Bold, Qt::white, row);
    title_->setObjectName("permissionTitle");
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    layout->addWidget(title_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

QScrollArea* PermissionPromptCard::messageArea() {
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("permissionMessageArea");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The label is sized to the viewport width, so it wraps there instead of scrolling sideways.
    scroll_->setWidgetResizable(true);
    // The viewport and its inner widget are made transparent so the glass shows through. The bare
    // 6-pixel scroll bar has no arrow buttons.
    scroll_->setStyleSheet(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        " QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
        " QScrollBar::handle:vertical { background: rgba(255, 255, 255, 90); border-radius: 3px;"
        " min-height: 24px; }"
        " QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
        " QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
    // Created without a parent; setWidget below hands it to the scroll area.
    message_ = label("", 14, QFont::Normal, QColor(255, 255, 255, 217), nullptr);
    message_->setObjectName("permissionMessage");
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    message_->setContentsMargins(5, 0, 5, 0);
    scroll_->setWidget(message_);
    // 460 minus the card's 20-pixel side margins gives 420.
    scroll_->setFixedWidth(cardWidth - 40);
    return scroll_;
}

QWidget* PermissionPromptCard::buttonColumn() {
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 10, 0, 0);
    layout->setSpacing(12);
    proceed_ = button("proceedButton", "Proceed to Grant Access", QFont::DemiBold,
                      "arrow.right.circle.fill", kBlue,
                      "WelcomeOverlayView: 'Proceed to Grant Access' button tapped.",
                      [this] { coordinator_.proceedWithSystemRequest(); });
    settings_ = button("settingsButton", "Open System Settings", QFont::Medium, "gearshape.fill",
                       QColor(142, 142, 147, 38),
                       "WelcomeOverlayView: 'Open System Settings' button tapped.",
                       [this] { coordinator_.openSettingsForCurrentPermission(); });
    retry_ = button("retryButton", "I've Changed Settings, Check Again", QFont::Medium,
                    "arrow.clockwise.circle.fill", withAlpha(kGreen, 0.7),
                    "WelcomeOverlayView: 'Check Again' button tapped.",
                    [this] { coordinator_.checkAgain(); });
    // Order in the column is proceed, settings, retry, whichever of them are visible.
    for (QPushButton* each : {proceed_, settings_, retry_}) layout->addWidget(each);
    column->setFixedWidth(cardWidth - 40);
    return column;
}

// The label is a row of its own (text, then symbol) rather than the button's text, which would
// read "&" as a shortcut marker and cannot place the symbol after the text.
QPushButton* PermissionPromptCard::button(const char* objectName, const char* text,
                                          QFont::Weight weight, const char* symbol,
                                          const QColor& background, const char* line,
                                          std::function<void()> action) {
    auto* button = new PermissionButton(background, this);
    button->setObjectName(objectName);
    // The visible text lives in a child label, not in the button's own text, so accessibility gets
    // it here.
    button->setAccessibleName(text);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(16, 8, 16, 8);
    auto* caption = label(text, 13, weight, Qt::white, button);
    caption->setObjectName("caption");
    caption->setStyleSheet("color: white;");
    auto* image = new QLabel(button);
    image->setPixmap(PermissionSymbols::pixmap(symbol, Qt::white, 14));
    // Clicks on the caption or symbol pass through to the button underneath.
    for (QLabel* part : {caption, image}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Stretches on both sides centre the text-and-symbol pair across the full button width.
    row->addStretch(1);
    row->addWidget(caption);
    row->addWidget(image);
    row->addStretch(1);
    // `line` is kept as a raw pointer; every caller here passes a string literal, which lives for
    // the whole run.
    QObject::connect(button, &QPushButton::clicked, [line, action = std::move(action)] {
        Log::print(line);
        action();
    });
    return button;
}

void PermissionPromptCard::rebuild() {
    const auto type = coordinator_.currentPermissionTypeForPrompt().get();
    // With no type, icon and title keep their last contents; the visibility check at the end hides
    // the card in that case anyway.
    if (type) {
        icon_->setPixmap(PermissionSymbols::pixmap(icon(*type), kBlue, 18));
        // title returns string views of literals, so data() is nul-terminated, as fromUtf8 without
        // a length needs.
        title_->setText(QString("Velko Setup: ") + QString::fromUtf8(title(*type).data()));
    }
    message_->setText(QString::fromStdString(coordinator_.promptMessage().get()));
    // The scroll area is fixed at 420 wide. Text needing 60 pixels gets a 60-high area. Text
    // needing 300 is clamped to 150 and scrolls.
    const int textHeight = message_->heightForWidth(scroll_->width());
    scroll_->setFixedHeight(std::clamp(textHeight, 0, messageMaxHeight));
    proceed_->setVisible(coordinator_.showProceedButton().get());
    settings_->setVisible(coordinator_.showSettingsButton().get());
    retry_->setVisible(coordinator_.showRetryButton().get());
    const bool anyButton = coordinator_.showProceedButton().get() ||
                           coordinator_.showSettingsButton().get() ||
                           coordinator_.showRetryButton().get();
    // proceed_'s parent is the column from buttonColumn. Hiding it when no button shows also drops
    // its 10-pixel top margin and the card's spacing around it.
    proceed_->parentWidget()->setVisible(anyButton);
    // The card shows only when a type is published and the coordinator says a prompt is showing.
    setVisible(type && coordinator_.isShowingPermissionPrompt().get());
}

WelcomeMessageCard::WelcomeMessageCard(QWidget* parent) : GlassPanel(16, kBlue, parent) {
    setObjectName("welcomeMessageCard");
    setFixedWidth(cardWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(16);
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QHBoxLayout();
    auto* symbol = new QLabel(this);
    symbol->setPixmap(PermissionSymbols::pixmap("brain.head.profile", kBlue, 18));
    header->addWidget(symbol, 0, Qt::AlignVCenter);
    header->addWidget(label("Welcome to Velko!", 13, QFont::Bold, Qt::white, this), 0,
                      Qt::AlignVCenter);
    header->addStretch(1);
    column->addLayout(header);

    // The hot-key glyphs in the text go through KeyNames::inText before display.
    auto* text = label(
        QString::fromStdString(KeyNames::inText(
            "Velko is ready to assist you with intelligent insights and contextual suggestions. "
            "Press ⌘↩ or ⌘⇧↩ when you need help!")),
        14, QFont::Normal, QColor(255, 255, 255, 217), this);
    text->setObjectName("welcomeText");
    text->setWordWrap(true);
    // 480 minus the 20-pixel side margins leaves 440 for the wrapped text.
    text->setFixedWidth(cardWidth - 40);
    column->addWidget(text);
}

}  // namespace velko
