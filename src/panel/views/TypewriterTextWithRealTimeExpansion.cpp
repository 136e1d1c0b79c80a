/*
 * Shows a string in a plain-text, word-wrapping label and reveals it one user-perceived character
 * per tick of a repeating main-loop timer that starts on show and is cancelled on hide. Each tick
 * appends the next entry of characters_ to displayedText_ through display, which is the only place
 * the label text is written. report hands the shown prefix to the callback. setText swaps the text
 * and, when the view is visible, restarts typing from an empty label.
 */
#include "panel/views/TypewriterTextWithRealTimeExpansion.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/text/Text.h"

namespace velko {

TypewriterTextWithRealTimeExpansion::TypewriterTextWithRealTimeExpansion(
    MainLoop& loop, std::string text, double speed, const QFont& font, const QColor& color,
    TextChange onTextChange, QWidget* parent)
    : QWidget(parent),
      loop_(loop),
      text_(std::move(text)),
      characters_(Text::characters(text_)),
      speed_(speed),
      onTextChange_(std::move(onTextChange)),
      label_(new QLabel(this)) {
    // Model answers are outside text: never read as markup.
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setFont(font);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, color);
    label_->setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);
}

void TypewriterTextWithRealTimeExpansion::setText(std::string text) {
    // Equal text keeps the typing where it is; otherwise a visible view would blank and start
    // over.
    if (text == text_) return;
    text_ = std::move(text);
    characters_ = Text::characters(text_);
    // A hidden view only stores the text, and the next showEvent starts typing it.
    if (isVisible()) restartTyping();
}

void TypewriterTextWithRealTimeExpansion::showEvent(QShowEvent*) {
    startTyping();
}

void TypewriterTextWithRealTimeExpansion::hideEvent(QHideEvent*) {
    stopTyping();
}

void TypewriterTextWithRealTimeExpansion::startTyping() {
    // The label is blanked first so that a restart never appends to the old prefix.
    display({});
    currentIndex_ = 0;
    // Replacing the handle ends an earlier timer: two would type every character twice.
    timer_ = loop_.scheduleRepeating(seconds(speed_), [this] { typeNextCharacter(); });
}

void TypewriterTextWithRealTimeExpansion::restartTyping() {
    stopTyping();
    startTyping();
}

void TypewriterTextWithRealTimeExpansion::stopTyping() {
    timer_.cancel();
}

void TypewriterTextWithRealTimeExpansion::typeNextCharacter() {
    // With no characters, every tick returns here, so nothing is shown or reported.
    if (currentIndex_ >= characters_.size()) return;
    display(displayedText_ + characters_[currentIndex_]);
    ++currentIndex_;
    const bool sentenceEnd = displayedText_.ends_with('.') || displayedText_.ends_with('?') ||
                             displayedText_.ends_with('!');
    // currentIndex_ now counts the characters shown. A report goes out after characters 10, 20, 30
    // and so on, and after any full stop, question mark or exclamation mark. For example, "Hi."
    // reports at its third character.
    if (currentIndex_ % 10 == 0 || sentenceEnd) report();
    if (currentIndex_ == characters_.size()) {
        report();
        timer_.cancel();
    }
}

void TypewriterTextWithRealTimeExpansion::report() {
    if (onTextChange_) onTextChange_(displayedText_);
}

void TypewriterTextWithRealTimeExpansion::display(const std::string& shown) {
    displayedText_ = shown;
    label_->setText(QString::fromStdString(displayedText_));
}

}  // namespace velko
