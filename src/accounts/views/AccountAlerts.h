#pragma once

#include <vector>

#include "accounts/AccountNotifications.h"
#include "accounts/views/Alerts.h"
#include "accounts/views/SignInWindows.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"

namespace velko {

// Shows the account events that the user must see and that no state carries: a refused
// sign-in link, a sign-in page no browser opened, and a sign-in that will not be remembered. On the
// sign-in window while it is shown, else on their own.
class AccountAlerts {
public:
    static constexpr const char* refusedTitle = "Authentication Error";
    static constexpr const char* notRememberedTitle = "Sign-in Not Remembered";
    static constexpr const char* pageNotOpenedTitle = "Sign-in Page Not Opened";

    AccountAlerts(NotificationCenter& notifications, MainLoop& loop, SignInWindows& windows,
                  Alerts& alerts);

private:
    void show(Alerts::Kind kind, const char* title, const AccountMessage& notification);

    SignInWindows& windows_;
    Alerts& alerts_;
    std::vector<ObserverToken> observers_;
};

}  // namespace velko
