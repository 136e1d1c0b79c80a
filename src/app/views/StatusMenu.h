#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>

namespace velko {

// Velko's icon in the desktop's system tray, with its menu: "Check for Updates", "Settings...",
// "Check Permissions", "Quit Velko", and "Stop Automation" on top while an automation run drives
// the desktop. Built once at launch. Main thread only.
class StatusMenu {
public:
    struct Actions {
        std::function<void()> checkForUpdates;
        std::function<void()> openSettings;
        std::function<void()> checkPermissions;
        std::function<void()> quit;
        // A left click on the icon: answers whether it did something (brought the sign-in
        // window forward); when not, or when missing, the click opens the menu.
        std::function<bool()> activate;
        std::function<void()> stopAutomation;
    };

    explicit StatusMenu(Actions actions);
    StatusMenu(const StatusMenu&) = delete;
    StatusMenu& operator=(const StatusMenu&) = delete;

    // The tray icon: the message bubble, two-tone.
    static QIcon iconImage();

    // Whether a tray host took the icon. Without one, the hot keys and the overlay still work.
    static bool isTrayAvailable();

    // Shows "Stop Automation" while a run lasts.
    void setAutomationRunning(bool running);

    QSystemTrayIcon& trayIcon() { return tray_; }
    QMenu& menu() { return menu_; }

private:
    Actions actions_;
    QMenu menu_;
    QAction* stopAutomation_ = nullptr;
    QSystemTrayIcon tray_;
};

}  // namespace velko
