/*
 * Builds the welcome card from nested column widgets. The constructor stacks the logo and the
 * parts made by greeting(), features(), signInButtons() and footer() in one centred column, and
 * paintEvent() draws the white rounded card behind them. The sign-in buttons call the manager's
 * startWebSignIn with a provider name, and the footer's link opens the features page through the
 * opener. The subscription to the authentication state only schedules a repaint, so the layout
 * stays as built.
 */
#include "accounts/views/AuthenticationView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "accounts/views/Artwork.h"
#include "accounts/views/FeatureRow.h"
#include "accounts/views/TextStyle.h"

namespace velko {
namespace {

// A widget holding a column of `spacing` within `padding`; `layout` receives the column.
QWidget* column(QWidget* parent, int spacing, QMargins padding, QVBoxLayout** layout) {
    // The caller gets the layout through the out-parameter. QMargins takes left, top, right,
    // bottom, so {0, 50, 0, 30} pads 50 above and 30 below, and {50, 0, 50, 0} insets 50 on each
    // side.
    auto* widget = new QWidget(parent);
    *layout = new QVBoxLayout(widget);
    (*layout)->setSpacing(spacing);
    (*layout)->setContentsMargins(padding);
    return widget;
}

// Style rules set on a button also reach its child QLabel, so the caption's colour matches the
// button's own background rather than the window palette.
const QString kGoogleStyle = QStringLiteral(
    "QPushButton { background: white; border: 1px solid rgba(128, 128, 128, 77);"
    " border-radius: 8px; } QLabel { color: black; }");
const QString kEmailStyle = QStringLiteral(
    "QPushButton { background: palette(button); border: none; border-radius: 8px; }"
    " QLabel { color: palette(button-text); }");

}  // namespace

AuthenticationView::AuthenticationView(const AuthenticationStateManager& state,
                                       AuthenticationManager& manager, UrlOpener& opener,
                                       QWidget* parent)
    : QWidget(parent) {
    setFixedSize(cardWidth, cardHeight);
    // The content column, centred in the card: the logo's 50 above, the footer's 30 below.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QVBoxLayout* content = nullptr;
    // The stretches above and below share the spare height equally, which centres the content
    // column vertically in the fixed card.
    outer->addStretch(1);
    outer->addWidget(column(this, 25, {0, 50, 0, 30}, &content));
    outer->addStretch(1);

    QWidget* contentWidget = content->parentWidget();
    auto* logo = new QLabel(contentWidget);
    logo->setObjectName("logo");
    logo->setPixmap(Artwork::logo(80));
    logo->setFixedSize(80, 80);
    content->addWidget(logo, 0, Qt::AlignHCenter);
    // The parts are created with this view as parent; adding them to content reparents them into
    // the column widget.
    content->addWidget(greeting());
    content->addWidget(features());
    content->addWidget(signInButtons(manager));
    content->addWidget(footer(manager.webOrigin() + "/features", opener));

    // update() only schedules a paintEvent; stateChanges_ holds the subscription as long as the
    // view lives.
    stateChanges_ = state.authState().subscribe([this](const AuthenticationState&) { update(); });
}

void AuthenticationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The card fills the widget's whole rect; the corners outside the 12-point radius are left
    // unpainted.
    painter.drawRoundedRect(rect(), 12, 12);
}

QWidget* AuthenticationView::greeting() {
    QVBoxLayout* layout = nullptr;
    QWidget* widget = column(this, 10, {}, &layout);
    auto* title = TextStyle::label("Welcome to Velko", 28, QFont::Bold, Qt::black, widget);
    auto* subtitle = TextStyle::label("Your AI assistant for productivity", 16, QFont::Normal,
                                      TextStyle::gray(), widget);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(subtitle, 0, Qt::AlignHCenter);
    return widget;
}

QWidget* AuthenticationView::features() {
    QVBoxLayout* layout = nullptr;
    QWidget* widget = column(this, 20, {50, 0, 50, 0}, &layout);
    for (const auto& feature : FeatureRow::signInFeatures()) {
        layout->addWidget(new FeatureRow(feature, widget));
    }
    return widget;
}

// The label is its own row (icon, 10 of space, text) rather than the button's text, which
// would read "&" as a shortcut marker and cannot space the icon.
QPushButton* AuthenticationView::signInButton(const char* objectName, const QPixmap& icon,
                                              int iconSize, const char* text,
                                              const QString& style) {
    auto* button = new QPushButton(this);
    button->setObjectName(objectName);
    // The button has no text of its own, so the accessible name carries what the caption says.
    button->setAccessibleName(text);
    button->setFixedHeight(44);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(style);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(10);
    auto* image = new QLabel(button);
    image->setPixmap(icon);
    image->setFixedSize(iconSize, iconSize);
    auto* caption = TextStyle::label(text, 15, QFont::Medium,
                                     button->palette().color(QPalette::ButtonText), button);
    caption->setObjectName("caption");
    // Clicks on the icon or the caption pass through to the button beneath, so the whole face of
    // the button triggers it.
    for (QLabel* part : {image, caption}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Stretch on both sides centres the icon and the caption as one group.
    row->addStretch(1);
    row->addWidget(image);
    row->addWidget(caption);
    row->addStretch(1);
    return button;
}

QWidget* AuthenticationView::signInButtons(AuthenticationManager& manager) {
    QVBoxLayout* layout = nullptr;
    QWidget* widget = column(this, 15, {50, 0, 50, 0}, &layout);
    auto* google = signInButton("googleSignInButton", Artwork::googleMark(24), 24,
                                "Continue with Google", kGoogleStyle);
    auto* email =
        signInButton("emailSignInButton",
                     Artwork::symbol("envelope.fill", palette().color(QPalette::ButtonText), 16),
                     16, "Log in with email & password", kEmailStyle);
    // The lambdas hold the manager by reference, so it must outlive these buttons.
    QObject::connect(google, &QPushButton::clicked,
                     [&manager] { manager.startWebSignIn("google"); });
    QObject::connect(email, &QPushButton::clicked, [&manager] { manager.startWebSignIn("email"); });
    layout->addWidget(google);
    layout->addWidget(email);
    return widget;
}

QWidget* AuthenticationView::footer(const std::string& featuresPage, UrlOpener& opener) {
    QVBoxLayout* layout = nullptr;
    QWidget* widget = column(this, 5, {}, &layout);

    // The row has no parent until addLayout below adopts it into the column.
    auto* row = new QHBoxLayout();
    row->setSpacing(5);
    row->addStretch(1);
    row->addWidget(TextStyle::label("New to Velko?", 13, QFont::Normal, Qt::black, widget));
    auto* learnMore = new QPushButton("Learn more", widget);
    learnMore->setObjectName("learnMoreButton");
    learnMore->setFlat(true);
    learnMore->setCursor(Qt::PointingHandCursor);
    learnMore->setFont(TextStyle::font(13, QFont::Normal));
    learnMore->setStyleSheet("QPushButton { color: rgb(0, 122, 255); border: none; padding: 0; }");
    // The page address is copied into the lambda because the caller's string is a temporary; the
    // opener is only referenced and must outlive the button.
    QObject::connect(learnMore, &QPushButton::clicked,
                     [&opener, featuresPage] { opener.open(featuresPage); });
    row->addWidget(learnMore);
    row->addStretch(1);
    layout->addLayout(row);

    auto* terms =
        TextStyle::label("By signing in, you agree to our Terms of Service and Privacy Policy", 11,
                         QFont::Normal, TextStyle::gray(), widget);
    terms->setAlignment(Qt::AlignHCenter);
    terms->setWordWrap(true);
    // The side margins narrow the wrapping width, so the small print breaks into a few centred
    // lines.
    terms->setContentsMargins(50, 0, 50, 0);
    layout->addWidget(terms);
    return widget;
}

}  // namespace velko
