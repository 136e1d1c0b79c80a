#include "app/views/DesktopShell.h"

#include "app/Application.h"

namespace velko {

DesktopShell::DesktopShell(Application& app)
    : app_(app),
      signInWindows_(SignInServices{app.authState, app.auth, app.platform.urlOpener,
                                    app.platform.notifications, app.platform.loop, alerts_}),
      accountAlerts_(app.platform.notifications, app.platform.loop, signInWindows_, alerts_) {
    app.auth.setSignOutSeams({.windows = &windows_});
}

void DesktopShell::launch(const std::vector<std::string>& links) {
    app_.launch(signInWindows_, links);
}

}  // namespace velko
