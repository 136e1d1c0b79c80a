#pragma once

#include <memory>
#include <string>

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include "accounts/AuthenticationManager.h"
#include "accounts/AuthenticationStateManager.h"
#include "accounts/views/Alerts.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlOpener.h"
#include "platform/qt/ScreenGeometry.h"

namespace velko {

// What the sign-in window works with.
struct SignInServices {
    AuthenticationStateManager& state;
    AuthenticationManager& manager;
    UrlOpener& opener;
    NotificationCenter& notifications;
    MainLoop& loop;
    Alerts& alerts;
};

// The sign-in window: a fixed 520 x 680 window holding the sign-in card. It follows the
// authentication state, each value on a later turn of the loop: once someone is signed in it
// closes and announces "UserDidAuthenticate"; an error is shown in an alert on the window.
class AuthenticationWindowController {
public:
    static constexpr const char* title = "Velko Authentication";

    // Builds and places the window, and starts following the state; does not show it.
    explicit AuthenticationWindowController(SignInServices services);
    ~AuthenticationWindowController();
    AuthenticationWindowController(const AuthenticationWindowController&) = delete;
    AuthenticationWindowController& operator=(const AuthenticationWindowController&) = delete;

    // Places the window again (when there is a screen) and brings it to the front.
    void show();
    void close();
    void showAuthenticationError(const std::string& message);

    QWidget& window() { return *window_; }

    // The placement rule, in bottom-left coordinates: the window's centre 255 left of the
    // visible frame's centre, its bottom edge at 30 % of the visible height.
    static QPointF placementBottomLeft(const QRectF& visibleBottomLeft, const QSizeF& window);
    // Where the window goes on `screen` in Qt's coordinates, kept on the visible frame.
    static QPointF placedTopLeft(const ScreenGeometry& screen, const QSizeF& window);

private:
    void place();
    void handleAuthStateChange(const AuthenticationState& state);

    SignInServices services_;
    std::unique_ptr<QWidget> window_;
    Subscription stateChanges_;
    Lifetime lifetime_;
};

}  // namespace velko
