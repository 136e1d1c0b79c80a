#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

namespace velko {

// The application's alerts: one at a time (a new alert replaces the one on screen), with the
// desktop's own icons and sized to their text. Texts are plain text: they may come from a link
// or a server. Main thread only.
class Alerts {
public:
    enum class Kind { information, warning };

    // `title` heads the alert and `message` says the rest. Window-modal on `parent` when one is
    // given, else a window of its own.
    void show(Kind kind, const QString& title, const QString& message, QWidget* parent = nullptr);

    // Asks before a step that cannot be undone: `answer` gets true only when the user pressed
    // `action`; Cancel, Escape or closing the alert answer false.
    void confirm(const QString& title, const QString& message, const QString& action,
                 std::function<void(bool)> answer);

    // The alert on screen, if any.
    QMessageBox* current() const { return current_; }

    // The desktop icon theme's icon for `kind`, else the style's own.
    static QIcon icon(Kind kind);

private:
    QMessageBox* make(Kind kind, const QString& title, const QString& message, QWidget* parent);

    QPointer<QMessageBox> current_;
};

}  // namespace velko
