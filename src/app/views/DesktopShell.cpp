#include "app/views/DesktopShell.h"

#include "app/Application.h"

namespace velko {

DesktopShell::DesktopShell(Application& app)
    : app_(app),
      signInWindows_(SignInServices{app.authState, app.auth, app.platform.urlOpener,
                                    app.platform.notifications, app.platform.loop, alerts_}),
      accountAlerts_(app.platform.notifications, app.platform.loop, signInWindows_, alerts_) {
    app.auth.setSignOutSeams({.windows = &windows_});
    app.showNotificationPermissionAlert = [this] {
        alerts_.show(Alerts::Kind::information, "Notification Permission Required",
                     "To receive update notifications, Velko needs the desktop's notification "
                     "service, and none answers. Start your desktop's notification daemon (or "
                     "turn notifications on in its settings) and restart Velko.");
    };
}

void DesktopShell::launch(const std::vector<std::string>& links) {
    app_.launch(signInWindows_, links);
}

}  // namespace velko
