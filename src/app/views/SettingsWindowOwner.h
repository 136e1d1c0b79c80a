#pragma once

#include <QWidget>
#include <memory>

#include "app/views/SettingsView.h"

namespace velko {

// Opens the settings window, "Velko Settings": built on the first show, then kept (closing only
// hides it; Escape and Ctrl+W close it as the window manager's button does) and brought to the
// front by every later show, so there is never a second one. The
// window follows the panels' screen-sharing choice ("VisibleDuringScreenSharing"), and steps
// back when the permission check runs, whose answer opens in the overlay's panel. Main thread
// only.
class SettingsWindowOwner {
public:
    static constexpr QSize contentSize{600, 700};

    explicit SettingsWindowOwner(SettingsView::Dependencies dependencies);
    ~SettingsWindowOwner();
    SettingsWindowOwner(const SettingsWindowOwner&) = delete;
    SettingsWindowOwner& operator=(const SettingsWindowOwner&) = delete;

    // What the tray menu's "Settings..." and the settings hot key call.
    void show();
    // The permission check, from the window's "Check All Permissions" or the tray menu's "Check
    // Permissions": the window, if shown, steps back first.
    void checkPermissions();

    // Null until the first show.
    QWidget* window() const { return window_.get(); }
    SettingsView* view() const { return view_; }

private:
    void create();
    SettingsView::Dependencies withWindowSteppingBack(SettingsView::Dependencies dependencies);

    SettingsView::Dependencies deps_;
    std::unique_ptr<QWidget> window_;
    SettingsView* view_ = nullptr;
};

}  // namespace velko
