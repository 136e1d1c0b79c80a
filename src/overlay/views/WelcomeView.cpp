/*
 * Builds the welcome card once, and it has no state of its own afterwards. The card's header holds
 * an icon, the title and a close button that runs the `dismiss` callback it was given. Below that
 * come a greeting, three shortcut rows and a footer. Every key string passes through KeyNames
 * before it is shown. The key labels share one width so that the descriptions start at the same
 * column.
 */
#include "overlay/views/WelcomeView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "overlay/views/GlassStyle.h"
#include "overlay/views/GlassWidgets.h"
#include "overlay/views/Icons.h"
#include "platform/text/KeyNames.h"

namespace velko {

namespace {

// A key in a blue rounded box, as the shortcut rows show them.
class KeyLabel final : public QLabel {
public:
    // The text format is plain so that key names are never read as rich text. The width is the
    // widest shortcut, "⌘⇧↩" as KeyNames names it, plus 12: 5 px of padding and 1 px of border on
    // each side.
    KeyLabel(const char* keys, QWidget* parent)
        : QLabel(QString::fromStdString(KeyNames::named(keys)), parent) {
        setTextFormat(Qt::PlainText);
        setFont(glass::font(11, QFont::DemiBold));
        setStyleSheet(
            "color: white; background: rgba(10, 132, 255, 51); border: 1px solid rgba(10, 132, "
            "255, 102); border-radius: 3px; padding: 0px 5px;");
        // All keys as wide as the widest, so that the descriptions line up.
        setAlignment(Qt::AlignCenter);
        setFixedWidth(
            fontMetrics().horizontalAdvance(QString::fromStdString(KeyNames::named("⌘⇧↩"))) + 12);
    }
};

// These rows have no margins because the card's column already provides them.
QHBoxLayout* hbox(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

}  // namespace

WelcomeView::WelcomeView(std::function<void()> dismiss, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    // The card's spacing is tighter than a free-standing card's so that it fits its 140-point
    // panel.
    outer->setContentsMargins(6, 6, 6, 6);
    auto* card = new GlassCard(14, glass::blue(), this);
    outer->addWidget(card);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(4);

    auto* header = hbox(8);
    header->addWidget(new SymbolView(icons::Symbol::brainHeadProfile, glass::blue(), 16, card));
    header->addWidget(glassLabel("Welcome to Velko!", 16, QFont::DemiBold, 1, card));
    header->addStretch();
    auto* close = makeCloseButton(card, std::move(dismiss));
    header->addWidget(close);
    column->addLayout(header);

    auto* greeting = hbox(6);
    greeting->addWidget(glassLabel(QString::fromUtf8("👋"), 16, QFont::Normal, 1, card));
    greeting->addWidget(glassLabel("Here's how to get started:", 13, QFont::Medium, 1, card));
    greeting->addStretch();
    column->addLayout(greeting);

    // clang-format off
    const std::pair<const char*, const char*> shortcuts[] = {
        {"⌘↩",  "Ask Velko for help with what's on your screen"},
        {"⌘⇧↩", "Open chat to provide more detailed guidance"},
        {"⌘R",  "Dismiss this welcome message"},
    };
    // clang-format on
    auto* keys = new QVBoxLayout;
    keys->setSpacing(2);
    // Each row is a fixed-width key followed by a description with stretch 1 and word wrap, so a
    // long description wraps instead of widening the card.
    for (const auto& [key, description] : shortcuts) {
        auto* line = hbox(8);
        line->addWidget(new KeyLabel(key, card));
        auto* text = glassLabel(QString::fromUtf8(description), 12, QFont::Normal, 1, card);
        text->setWordWrap(true);
        line->addWidget(text, 1);
        keys->addLayout(line);
    }
    column->addLayout(keys);

    auto* footer = hbox(8);
    // The 30 seconds appear only as text here; this view starts no timer.
    footer->addWidget(glassLabel("This message will automatically close in 30 seconds", 10,
                                 QFont::Normal, 0.7, card));
    footer->addStretch();
    // KeyNames::inText converts the key symbols inside the sentence, matching how the key labels
    // name them.
    footer->addWidget(glassLabel(QString::fromStdString(KeyNames::inText("Press ⌘R to dismiss")),
                                 10, QFont::Medium, 0.7, card));
    column->addLayout(footer);
}

}  // namespace velko
