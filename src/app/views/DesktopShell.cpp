#include "app/views/DesktopShell.h"

#include "accounts/AccountNotifications.h"
#include "app/Application.h"
#include "app/ConversationServices.h"

namespace velko {

DesktopShell::DesktopShell(Application& app, QtOverlayPanels& panels)
    : app_(app),
      signInWindows_(SignInServices{app.authState, app.auth, app.platform.urlOpener,
                                    app.platform.notifications, app.platform.loop, alerts_}),
      accountAlerts_(app.platform.notifications, app.platform.loop, signInWindows_, alerts_),
      panels_(panels),
      stacking_([&app] { app.overlay.spaceDidChange(); }) {
    app.auth.setSignOutSeams({.windows = &windows_});
    app.showNotificationPermissionAlert = [this] {
        alerts_.show(Alerts::Kind::information, "Notification Permission Required",
                     "To receive update notifications, Velko needs the desktop's notification "
                     "service, and none answers. Start your desktop's notification daemon (or "
                     "turn notifications on in its settings) and restart Velko.");
    };
    app.onConversationServicesStarted = [this](ConversationServices& services) {
        panels_.setContentMaker(OverlayViews{app_.overlay, services.listening,
                                             app_.authState.authState(),
                                             app_.platform.notifications, app_.platform.defaults,
                                             app_.platform.urlOpener, app_.platform.loop}
                                    .contentMaker());
        showOverlay();
    };
    // The services stay after a sign-out; the panels go, and come back at the next sign-in.
    for (const char* name : AccountNotifications::accountEnded) {
        observers_.push_back(app.platform.notifications.observeDirect(
            name, [this](const Notification&) { app_.overlay.hideAllWindows(); }));
    }
    for (const char* name :
         {AccountNotifications::userDidAuthenticate, AccountNotifications::userDidSignIn}) {
        observers_.push_back(
            app.platform.notifications.observeDirect(name, [this](const Notification&) {
                if (app_.conversation()) showOverlay();
            }));
    }
}

void DesktopShell::showOverlay() {
    app_.overlay.showOverlay();
    if (app_.platform.defaults.boolValue("ShowWelcomeMessage")) app_.overlay.showWelcomeMessage();
    onTop_ = app_.platform.loop.scheduleOnce(std::chrono::milliseconds(100),
                                             [this] { app_.overlay.ensureWindowsOnTop(); });
}

void DesktopShell::launch(const std::vector<std::string>& links) {
    app_.launch(signInWindows_, links);
}

}  // namespace velko
