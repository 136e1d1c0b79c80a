/*
 * Builds the settings menu panel: a translucent view that pads a fixed-width glass card and draws
 * the card's shadow. The card stacks a header with a close button, fixed shortcut help,
 * screen-sharing and welcome switches backed by stored defaults, an AI mode switch, Log Out and
 * Quit buttons, and the account's email. Each MenuSwitchRow recomputes its symbol, colour and
 * label from its look function on every toggle, then calls its handler. Stored switches write each
 * change to the defaults. An auth-state subscription keeps the account line current, and each
 * showing reloads the sharing choice.
 */
#include "overlay/views/SettingsMenuView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QStringList>
#include <QVBoxLayout>
#include <cmath>
#include <vector>
#include "model/SettingKeys.h"
#include "platform/Json.h"

#include "overlay/views/GlassStyle.h"
#include "platform/qt/WidgetDump.h"
#include "platform/text/KeyNames.h"

namespace velko {

namespace {

using icons::Symbol;

// Colour strings handed to glass::color. kOnGreen marks a switch that is on (and fast mode),
// kOffRed one that is off, and kSmartBlue smart mode.
constexpr const char* kSymbolBlue = "60A5FA";
constexpr const char* kOnGreen = "10B981";
constexpr const char* kOffRed = "DC2626";
constexpr const char* kSmartBlue = "3B82F6";

// The menu's rows and columns: no margins of their own.
template <class Layout>
Layout* bare(int spacing, QWidget* owner = nullptr) {
    // With an owner, the layout is installed on that widget; without one, the caller must nest it
    // with addLayout.
    auto* layout = owner ? new Layout(owner) : new Layout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A platform switch, tinted when on; drawn at 70 % of its 38 x 22 size.
class MenuSwitch final : public QAbstractButton {
public:
    MenuSwitch(QColor tint, QWidget* parent) : QAbstractButton(parent), tint_(tint) {
        setCheckable(true);
        // 70 % of 38×22 is 26.6×15.4, rounded up to 27×16.
        setFixedSize(27, 16);
        setCursor(Qt::PointingHandCursor);
        // Clicking the switch must not pull keyboard focus, since panels do not take focus.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A radius of half the height gives the track round ends.
        const double radius = track.height() / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(isChecked() ? tint_ : glass::white(0.2));
        painter.drawRoundedRect(track, radius, radius);
        const double knob = track.height() - 2;
        // The track is 26×15 at 0.5, so the knob is 13 across: off, it sits at x 1.5; on, at 26.5
        // − 1 − 13 = 12.5, leaving 1 point clear at either end.
        const double x = isChecked() ? track.right() - 1 - knob : track.left() + 1;
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(x, track.top() + 1, knob, knob));
    }

private:
    QColor tint_;
};

// The round icon of a switch row, tinted with the state colour.
void paintStateBackground(QPainter& painter, const QRectF& r, const QColor& state) {
    QPainterPath circle;
    circle.addEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    // The shadow goes down first so that the fills cover it inside the circle.
    glass::paintSoftShadow(painter, circle, 2, {0, 1}, 0.15);
    painter.fillPath(circle, glass::white(0.06));
    QColor top = state;
    top.setAlphaF(0.3F);
    QColor bottom = state;
    bottom.setAlphaF(0.1F);
    // The state colour fades from 0.3 alpha at top left to 0.1 at bottom right.
    QLinearGradient fill(r.topLeft(), r.bottomRight());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.fillPath(circle, fill);
    QColor rim = state;
    rim.setAlphaF(0.4F);
    painter.setPen(QPen(rim, 0.5));
    painter.drawPath(circle);
}

// The state icon: the symbol at 10 points in a 16-point circle.
class StateIcon final : public QWidget {
public:
    explicit StateIcon(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        // The eye symbol is only a starting value; the row's showLook sets the real symbol and
        // colour.
        symbol_ = new SymbolView(Symbol::eye, Qt::white, 10, this);
        symbol_->move(2, 2);
    }
    SymbolView& symbol() const { return *symbol_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The background takes its tint from the symbol's colour, so it changes whenever setSymbol
        // does, once the widget repaints.
        paintStateBackground(painter, QRectF(rect()), symbol_->color());
    }

private:
    SymbolView* symbol_;
};

QWidget* sectionHeader(Symbol symbol, const QString& text, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = bare<QHBoxLayout>(6, header);
    row->addWidget(new SymbolView(symbol, glass::color(kSymbolBlue), 12, header));
    row->addWidget(glassLabel(text, 13, QFont::Medium, 1, header));
    row->addStretch();
    return header;
}

// A section of the card: its header, over what the caller adds to the answered column.
std::pair<QWidget*, QVBoxLayout*> menuSection(QWidget* card, int spacing, Symbol symbol,
                                              const QString& title) {
    auto* section = new QWidget(card);
    auto* column = bare<QVBoxLayout>(spacing, section);
    column->addWidget(sectionHeader(symbol, title, section));
    return {section, column};
}

QWidget* divider(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* column = bare<QVBoxLayout>(0, holder);
    // A 1-point line with 1 point above and below makes the holder 3 points tall.
    column->setContentsMargins(0, 1, 0, 1);
    auto* line = new QWidget(holder);
    line->setFixedHeight(1);
    line->setStyleSheet("background: rgba(255, 255, 255, 38);");
    column->addWidget(line);
    return holder;
}

// The key caps of one shortcut, 3 points apart, the keys named as the desktop names them.
class KeyCaps final : public QWidget {
public:
    KeyCaps(const char* keys, QWidget* parent) : QWidget(parent) {
        constexpr double kGap = 3;
        double x = 0;
        QStringList names;
        // Each cap is placed at the running x, which then advances by the cap's width plus the
        // gap. Caps 20 and 24 wide land at x 0 and 23, and x ends at 50.
        for (const auto& part : KeyNames::parts(keys)) {
            caps_.push_back({QString::fromStdString(part), x});
            names << caps_.back().name;
            x += glass::keyCapWidth(caps_.back().name) + kGap;
        }
        WidgetDump::markPaintedText(*this, names.join('+'));
        // The last gap is taken back off: in the example above, the width is ceil(50 − 3) = 47.
        setFixedSize(static_cast<int>(std::ceil(x - kGap)), 21);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (const auto& cap : caps_) glass::paintKeyCap(painter, {cap.x, 0}, cap.name);
    }

private:
    struct Cap {
        QString name;
        double x;
    };
    std::vector<Cap> caps_;
};

void paintIconBackground(QPainter& painter, const QRectF& r) {
    QPainterPath circle;
    circle.addEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    glass::paintSoftShadow(painter, circle, 4, {0, 2}, 0.2);
    glass::paintButtonBackground(painter, circle);
}

// Log Out and Quit: a symbol and a title on a glass button.
PaintedButton* accountButton(Symbol symbol, const QString& title, QWidget* parent) {
    const QFont font = glass::font(11, QFont::Medium);
    // The width is 10 of left padding, a 10-point symbol, a 4-point gap, the title's advance and
    // 10 of right padding: a 40-point title gives 74.
    const double width = 10 + 10 + 4 + QFontMetricsF(font).horizontalAdvance(title) + 10;
    auto* button = new PaintedButton(
        QSize(static_cast<int>(width + 0.5), 24),
        [symbol, title, font](QPainter& painter, const QRectF& r, const PaintedButton&) {
            const QPainterPath shape = glass::roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8);
            glass::paintSoftShadow(painter, shape, 4, {0, 2}, 0.2);
            glass::paintButtonBackground(painter, shape);
            // The symbol is 10 points square, 10 in from the left and centred vertically.
            icons::paint(painter, symbol, QRectF(r.x() + 10, r.center().y() - 5, 10, 10),
                         Qt::white);
            painter.setPen(Qt::white);
            painter.setFont(font);
            // The text starts at 24, just past the symbol and gap counted in the width.
            painter.drawText(r.adjusted(10 + 10 + 4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                             title);
        },
        true, parent);
    // The title is painted, not held in a child label, so it is given to accessibility here.
    button->setAccessibleName(title);
    return button;
}

}  // namespace

MenuSwitchRow::MenuSwitchRow(LookOf look, const char* tint, QWidget* parent)
    : QWidget(parent), look_(std::move(look)) {
    auto* row = bare<QHBoxLayout>(6, this);
    row->setContentsMargins(0, 1, 0, 1);
    auto* state = new StateIcon(this);
    icon_ = &state->symbol();
    row->addWidget(state);
    label_ = glassLabel(QString(), 12, QFont::Normal, 1, this);
    row->addWidget(label_);
    row->addStretch();
    toggle_ = new MenuSwitch(glass::color(tint), this);
    row->addWidget(toggle_);
    // Setting the look once here makes the icon and label match the initial off state before any
    // toggle.
    showLook();
    // The look is updated before the handler runs, so the handler sees the row already showing the
    // new state.
    QObject::connect(toggle_, &QAbstractButton::toggled, [this](bool on) {
        showLook();
        if (handler_) handler_(on);
    });
}

bool MenuSwitchRow::isOn() const {
    return toggle_->isChecked();
}

void MenuSwitchRow::setOn(bool on) {
    // setChecked emits toggled only when the state changes, and that runs the handler too.
    toggle_->setChecked(on);
}

void MenuSwitchRow::onChange(std::function<void(bool)> handler) {
    handler_ = std::move(handler);
}

void MenuSwitchRow::showLook() {
    const Look look = look_(isOn());
    icon_->setSymbol(look.symbol, glass::color(look.color));
    label_->setText(look.label);
    // Repaints the StateIcon, whose background is drawn from the new colour.
    icon_->parentWidget()->update();
}

SettingsMenuView::SettingsMenuView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = bare<QVBoxLayout>(0, this);
    // Room for the card's shadow.
    outer->setContentsMargins(8, 6, 8, 10);
    // No tint is given here, unlike glassCardColumn's blue card.
    card_ = new GlassCard(14, std::nullopt, this);
    card_->setFixedWidth(420);
    outer->addWidget(card_);

    auto* column = bare<QVBoxLayout>(10, card_);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(makeHeader(card_));
    column->addWidget(makeShortcuts(card_));
    column->addWidget(divider(card_));
    column->addWidget(makeDisplaySection(card_));
    column->addWidget(divider(card_));
    column->addWidget(makeAIModeSection(card_));
    // The stretch pushes the account section to the bottom of the card.
    column->addStretch();
    column->addWidget(makeAccountSection(card_));

    // The subscription is held in authChanges_. The label shows the user's email only when the
    // state is authenticated and has a user, and "Not logged in" otherwise.
    authChanges_ = deps_.authState.subscribe([this](const AuthenticationState& state) {
        account_->setText(state.isAuthenticated() && state.user()
                              ? QString::fromStdString(state.user()->email)
                              : QString("Not logged in"));
    });
}

QWidget* SettingsMenuView::makeHeader(QWidget* card) {
    auto* header = new QWidget(card);
    auto* row = bare<QHBoxLayout>(8, header);
    row->setContentsMargins(0, 0, 0, 1);
    row->addWidget(glassLabel("Velko Settings", 16, QFont::DemiBold, 1, header));
    row->addStretch();
    auto* close = new PaintedButton(
        QSize(28, 28),
        [](QPainter& painter, const QRectF& r, const PaintedButton&) {
            paintIconBackground(painter, r);
            icons::paint(painter, Symbol::xmarkCircleFill,
                         QRectF(r.center() - QPointF(6, 6), QSizeF(12, 12)), glass::white(0.7));
        },
        true, header);
    close->setAccessibleName("Close");
    // Closing goes through the window manager's toggle, not through hiding this view.
    QObject::connect(close, &QAbstractButton::clicked,
                     [this] { deps_.windows.toggleMenuOverlay(); });
    close_ = close;
    row->addWidget(close);
    return header;
}

QWidget* SettingsMenuView::makeShortcuts(QWidget* card) {
    const auto [section, column] = menuSection(card, 8, Symbol::keyboard, "Keyboard Shortcuts");
    // The rows layout has no owner of its own; it is nested into the section's column after the
    // loop.
    auto* rows = bare<QVBoxLayout>(4);
    // Fixed help texts: the panel registers no hot key.
    // clang-format off
    const std::pair<const char*, const char*> shortcuts[] = {
        {"Chat",       "⌘⇧↩"},
        {"Start Over", "⌘R"},
        {"Ask AI",     "⌘↩"},
    };
    // clang-format on
    for (const auto& [name, keys] : shortcuts) {
        auto* row = bare<QHBoxLayout>(8);
        row->addWidget(glassLabel(name, 12, QFont::Normal, 1, section));
        row->addStretch();
        row->addWidget(new KeyCaps(keys, section));
        rows->addLayout(row);
    }
    column->addLayout(rows);
    return section;
}

// A switch over a stored Boolean: it shows the stored value and stores each change.
MenuSwitchRow* SettingsMenuView::storedSwitch(const char* key, MenuSwitchRow::LookOf look,
                                              std::function<void(bool)> andThen, QWidget* parent) {
    // Every stored switch uses kOnGreen as its tint.
    auto* row = new MenuSwitchRow(std::move(look), kOnGreen, parent);
    // The stored value is set before a handler exists, so loading it only updates the look and
    // writes nothing back.
    row->setOn(deps_.defaults.boolValue(key));
    // The key pointer is kept inside the handler, so it must stay valid for as long as the row
    // lives.
    row->onChange([&defaults = deps_.defaults, key, andThen = std::move(andThen)](bool on) {
        defaults.set(key, on);
        if (andThen) andThen(on);
    });
    return row;
}

QWidget* SettingsMenuView::makeDisplaySection(QWidget* card) {
    const auto [section, column] = menuSection(card, 6, Symbol::eyeSlash, "Screen Sharing");
    screenSharing_ = storedSwitch(
        settings::visibleDuringScreenSharing.key,
        [](bool on) {
            return MenuSwitchRow::Look{on ? Symbol::eye : Symbol::eyeSlash, on ? kOnGreen : kOffRed,
                                       "Visible During Screen Sharing"};
        },
        [this](bool visible) { deps_.windows.applyScreenSharingVisibility(visible); }, section);
    column->addWidget(screenSharing_);
    welcomeMessage_ = storedSwitch(
        settings::showWelcomeMessage.key,
        [](bool on) {
            return MenuSwitchRow::Look{on ? Symbol::messageFill : Symbol::message,
                                       on ? kOnGreen : kOffRed, "Show Welcome Message"};
        },
        {}, section);
    column->addWidget(welcomeMessage_);
    return section;
}

QWidget* SettingsMenuView::makeAIModeSection(QWidget* card) {
    const auto [section, column] = menuSection(card, 6, Symbol::brainHeadProfile, "AI Mode");
    aiMode_ = new MenuSwitchRow(
        [](bool smart) {
            return MenuSwitchRow::Look{smart ? Symbol::brainFill : Symbol::boltFill,
                                       smart ? kSmartBlue : kOnGreen,
                                       smart ? "Smart Mode" : "Fast Mode"};
        },
        kSmartBlue, section);
    // Exactly "smart" is smart mode; anything else, or nothing, is fast.
    aiMode_->setOn(deps_.defaults.stringValue(settings::aiMode.key) ==
                   std::optional<std::string>("smart"));
    aiMode_->onChange([&defaults = deps_.defaults](bool smart) {
        // Turning the switch off writes "fast", not an empty value.
        defaults.set(settings::aiMode, smart ? "smart" : "fast");
    });
    column->addWidget(aiMode_);
    return section;
}

QWidget* SettingsMenuView::makeAccountSection(QWidget* card) {
    auto* section = new QWidget(card);
    auto* column = bare<QVBoxLayout>(6, section);
    auto* buttons = bare<QHBoxLayout>(8);
    buttons->addStretch();
    logOut_ = accountButton(Symbol::rectanglePortraitAndArrowRight, "Log Out", section);
    QObject::connect(logOut_, &QAbstractButton::clicked, [this] {
        // With no signOut supplied, the button does nothing.
        if (deps_.signOut) deps_.signOut();
    });
    buttons->addWidget(logOut_);
    // Quitting is the application's orderly end, the same as a termination signal's.
    quit_ = accountButton(Symbol::power, "Quit", section);
    // The quit function is copied into the handler; if it is empty, the Qt event loop is ended
    // directly.
    QObject::connect(quit_, &QAbstractButton::clicked, [quit = deps_.quit] {
        if (quit) {
            quit();
        } else {
            QCoreApplication::quit();
        }
    });
    buttons->addWidget(quit_);
    buttons->addStretch();
    column->addLayout(buttons);

    auto* account = bare<QHBoxLayout>(6);
    account->addStretch();
    account->addWidget(
        new SymbolView(Symbol::personCircleFill, glass::color(kSymbolBlue), 12, section));
    // The label stays empty until the auth subscription's callback sets it.
    account_ = glassLabel(QString(), 10, QFont::Normal, 0.8, section);
    account->addWidget(account_);
    account->addStretch();
    column->addLayout(account);
    return section;
}

// The sharing choice may have changed while the panel was away (another copy of the menu,
// or the settings file): coming on screen takes the stored one, and a change applies it.
void SettingsMenuView::showEvent(QShowEvent*) {
    // If the stored value differs, toggled fires, so the value is stored again and the visibility
    // is applied; if it matches, nothing happens.
    screenSharing_->setOn(deps_.defaults.get(settings::visibleDuringScreenSharing));
}

void SettingsMenuView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The shadow is drawn by this view beneath the card, in the room left by the outer margins.
    const QRectF card = QRectF(card_->geometry());
    // Radius 14 matches the card's own corner radius.
    glass::paintSoftShadow(painter, glass::roundedRect(card, 14), 10, {0, 4}, 0.2);
}

}  // namespace velko
