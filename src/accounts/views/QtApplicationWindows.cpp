/*
 * Closes each top-level Qt window whose title contains the given UTF-8 fragment, matched
 * case-sensitively, as the app's sign-out window closer.
 */
#include "accounts/views/QtApplicationWindows.h"

#include <QApplication>
#include <QWidget>

namespace velko {

void QtApplicationWindows::closeWindowsWithTitleContaining(std::string_view fragment) {
    // Converted with an explicit length, since a string_view need not end in a null.
    const QString text =
        QString::fromUtf8(fragment.data(), static_cast<qsizetype>(fragment.size()));
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isWindow() && window->windowTitle().contains(text, Qt::CaseSensitive))
            window->close();
    }
}

}  // namespace velko
