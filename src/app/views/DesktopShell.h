#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/views/AccountAlerts.h"
#include "accounts/views/Alerts.h"
#include "accounts/views/QtApplicationWindows.h"
#include "accounts/views/SignInWindows.h"
#include "app/views/SettingsWindowOwner.h"
#include "app/views/StatusMenu.h"
#include "overlay/views/X11Desktop.h"
#include "panel/views/OverlayViews.h"
#include "platform/NotificationCenter.h"
#include "platform/Subscription.h"

namespace velko {

class Application;

// The windows of the application over its services: the sign-in windows, the account alerts,
// what a sign-out closes, and the overlay's panels, shown once someone is signed in and put
// away at a sign-out. `main` and the tests build the same shell. Main loop only.
class DesktopShell {
public:
    // `panels` are the ones the application's overlay was built with.
    DesktopShell(Application& app, QtOverlayPanels& panels);
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // The application's launch, with this shell's sign-in windows.
    void launch(const std::vector<std::string>& links);

    // Quit Velko, from the menu or a termination signal: the application winds down, then Qt's
    // loop ends.
    void quit();
    // A termination signal quits as the menu does, and SIGUSR1 prints what each shown window
    // shows, for tests and bug reports. Once a process.
    void quitOnTerminationSignals();
    // A second launch without a sign-in link: the sign-in window when one is up, else the
    // toolbar and overlay, brought to the front.
    void bringForward();

    SignInWindows& signInWindows() { return signInWindows_; }
    Alerts& alerts() { return alerts_; }
    // Null until the launch made it, and when the desktop has no tray.
    StatusMenu* statusMenu() { return statusMenu_.get(); }
    SettingsWindowOwner& settingsWindow() { return settingsWindow_; }
    // What the tray menu's items do; the same without a tray.
    StatusMenu::Actions statusMenuActions();
    // Whether the desktop has a tray for the menu, asked at the launch. A test off screen, where
    // there is none, stands in for one to reach the menu's own actions.
    std::function<bool()> hasTray = &StatusMenu::isTrayAvailable;

private:
    void setupStatusBarItem();

private:
    Application& app_;
    QtApplicationWindows windows_;
    Alerts alerts_;
    SignInWindows signInWindows_;
    AccountAlerts accountAlerts_;
    QtOverlayPanels& panels_;
    X11StackingWatcher stacking_;
    std::unique_ptr<StatusMenu> statusMenu_;
    Subscription automationRunning_;  // ends before the menu it shows in
    SettingsWindowOwner settingsWindow_;
};

}  // namespace velko
