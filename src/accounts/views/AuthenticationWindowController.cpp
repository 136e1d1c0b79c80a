/*
 * Builds the draggable sign-in window, places it on the primary screen and reacts to the
 * authentication state. Each state value from the subscription is posted to the main loop. It
 * reaches handleAuthStateChange() on a later turn through a Lifetime guard, which drops it once
 * the controller is gone. Success closes the window and posts userDidAuthenticate; an error opens
 * a warning alert on the window.
 */
#include "accounts/views/AuthenticationWindowController.h"

#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>

#include "accounts/AccountNotifications.h"
#include "accounts/views/AuthenticationView.h"

namespace velko {
namespace {

// A window that can be dragged by any part of its background, as it shows no title bar of
// its own worth grabbing.
class SignInWindow : public QWidget {
public:
    SignInWindow()
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Only presses that reach the window itself start a system move, not those a child
        // accepts; windowHandle() is null until the window has a native handle.
        if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    }
};

}  // namespace

AuthenticationWindowController::AuthenticationWindowController(SignInServices services)
    : services_(services), window_(std::make_unique<SignInWindow>()) {
    window_->setWindowTitle(title);
    window_->setFixedSize(AuthenticationView::cardWidth, AuthenticationView::cardHeight);
    window_->setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The view is created without a parent, and the layout reparents it into the window.
    layout->addWidget(new AuthenticationView(services_.state, services_.manager, services_.opener));
    place();
    // Each value on a later turn, as long as this controller lives.
    auto deliver =
        lifetime_.guard([this](const AuthenticationState& state) { handleAuthStateChange(state); });
    stateChanges_ = services_.state.authState().subscribe(
        [&loop = services_.loop, deliver](const AuthenticationState& state) {
            // Posting takes the handling out of the notifier's call, so closing the window and
            // posting notifications happen after the state change, not inside it.
            loop.post([deliver, state]() mutable { deliver(state); });
        });
}

AuthenticationWindowController::~AuthenticationWindowController() = default;

QPointF AuthenticationWindowController::placementBottomLeft(const QRectF& visible,
                                                            const QSizeF& window) {
    // With a visible frame at (0, 0, 1440, 900) and a 520 x 680 window, x = 720 - 260 - 255 = 205
    // and y = 0 + 0.3 x 900 = 270.
    return {visible.center().x() - window.width() / 2 - 255, visible.y() + 0.3 * visible.height()};
}

QPointF AuthenticationWindowController::placedTopLeft(const ScreenGeometry& screen,
                                                      const QSizeF& window) {
    const QPointF origin = placementBottomLeft(screen.visibleFrameBottomLeft(), window);
    const QRectF frame = screen.toTopLeft(QRectF(origin, window));
    return ScreenGeometry::keptInside(frame, screen.visibleFrame()).topLeft();
}

void AuthenticationWindowController::place() {
    const auto screen = ScreenGeometry::primary();
    if (!screen) return;  // the window system places it
    window_->move(placedTopLeft(*screen, window_->frameGeometry().size()).toPoint());
}

void AuthenticationWindowController::show() {
    // Placing again on each show picks up any change to the primary screen since construction.
    place();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AuthenticationWindowController::close() {
    window_->close();
}

void AuthenticationWindowController::handleAuthStateChange(const AuthenticationState& state) {
    switch (state.kind()) {
        case AuthenticationState::Kind::authenticated:
            // The window is closed before the announcement goes out, so observers of
            // userDidAuthenticate find it already closed.
            close();
            services_.notifications.post(AccountNotifications::userDidAuthenticate);
            return;
        case AuthenticationState::Kind::error:
            showAuthenticationError(state.errorMessage());
            return;
        case AuthenticationState::Kind::unauthenticated:
        case AuthenticationState::Kind::authenticating: return;
    }
}

// A sheet on the window.
void AuthenticationWindowController::showAuthenticationError(const std::string& message) {
    services_.alerts.show(Alerts::Kind::warning, "Authentication Error",
                          QString::fromStdString(message), window_.get());
}

}  // namespace velko
