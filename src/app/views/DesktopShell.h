#pragma once

#include <string>
#include <vector>

#include "accounts/views/AccountAlerts.h"
#include "accounts/views/Alerts.h"
#include "accounts/views/QtApplicationWindows.h"
#include "accounts/views/SignInWindows.h"

namespace velko {

class Application;

// The windows of the application over its services: the sign-in windows, the account alerts and
// what a sign-out closes. `main` and the tests build the same shell. Main loop only.
class DesktopShell {
public:
    explicit DesktopShell(Application& app);
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // The application's launch, with this shell's sign-in windows.
    void launch(const std::vector<std::string>& links);

    SignInWindows& signInWindows() { return signInWindows_; }
    Alerts& alerts() { return alerts_; }

private:
    Application& app_;
    QtApplicationWindows windows_;
    Alerts alerts_;
    SignInWindows signInWindows_;
    AccountAlerts accountAlerts_;
};

}  // namespace velko
