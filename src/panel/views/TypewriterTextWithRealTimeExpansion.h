#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/MainLoop.h"

class QLabel;

namespace velko {

// Text that types itself out one character (user-perceived) per `speed` seconds while shown,
// and tells its creator how far it has got every ten characters, at each sentence end and when
// done, so that the panel around it can grow with it. Plain text only. Main thread; the timer
// runs on the main loop.
class TypewriterTextWithRealTimeExpansion final : public QWidget {
public:
    using TextChange = std::function<void(const std::string& shown)>;

    TypewriterTextWithRealTimeExpansion(MainLoop& loop, std::string text, double speed,
                                        const QFont& font, const QColor& color,
                                        TextChange onTextChange, QWidget* parent = nullptr);

    // A new text starts again from its first character when the view is shown.
    void setText(std::string text);
    const std::string& text() const { return text_; }
    const std::string& displayedText() const { return displayedText_; }
    bool isTyping() const { return timer_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startTyping();
    void restartTyping();
    void stopTyping();
    void typeNextCharacter();
    void display(const std::string& shown);
    void report();

    MainLoop& loop_;
    std::string text_;
    std::vector<std::string> characters_;
    double speed_;
    TextChange onTextChange_;
    std::string displayedText_;
    std::size_t currentIndex_ = 0;
    TimerHandle timer_;
    QLabel* label_;
};

}  // namespace velko
