#include "app/views/StatusMenu.h"

#include <QPainter>
#include <QPixmap>

#include "overlay/views/Icons.h"

namespace velko {

// Trays are light or dark, and the desktop does not say which: a light bubble inside a dark
// outline reads on both. Drawn at each size a tray asks for, so that no scaling blurs the outline.
QIcon StatusMenu::iconImage() {
    QIcon icon;
    for (const int size : {16, 18, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, size, size);
        icons::paint(painter, icons::Symbol::messageFill, box, QColor(0xEE, 0xEE, 0xEE));
        icons::paint(painter, icons::Symbol::message, box, QColor(0x1B, 0x1D, 0x25));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

StatusMenu::StatusMenu(Actions actions) : actions_(std::move(actions)) {
    // clang-format off
    menu_.addAction("Check for Updates", QKeySequence(Qt::CTRL | Qt::Key_U), [this] { actions_.checkForUpdates(); });
    menu_.addSeparator();
    menu_.addAction("Settings...", QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { actions_.openSettings(); });
    menu_.addAction("Check Permissions", [this] { actions_.checkPermissions(); });
    menu_.addSeparator();
    menu_.addAction("Quit Velko", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { actions_.quit(); });
    // clang-format on
    stopAutomation_ = new QAction("Stop Automation", &menu_);
    QObject::connect(stopAutomation_, &QAction::triggered, &menu_, [this] {
        if (actions_.stopAutomation) actions_.stopAutomation();
    });
    stopAutomation_->setVisible(false);
    menu_.insertAction(menu_.actions().value(0), stopAutomation_);
    tray_.setIcon(iconImage());
    tray_.setToolTip("Velko");
    tray_.setContextMenu(&menu_);
    // A left click opens the same menu, as a menu-bar item would, unless the click has
    // something more pressing to do.
    QObject::connect(&tray_, &QSystemTrayIcon::activated, &menu_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason != QSystemTrayIcon::Trigger) return;
                         if (actions_.activate && actions_.activate()) return;
                         menu_.popup(QCursor::pos());
                     });
    tray_.show();
}

void StatusMenu::setAutomationRunning(bool running) {
    stopAutomation_->setVisible(running);
}

bool StatusMenu::isTrayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace velko
