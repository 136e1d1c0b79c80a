#include "accounts/SignInGate.h"

#include "accounts/AccountNotifications.h"
#include "platform/Log.h"

namespace velko {

SignInGate::SignInGate(AuthenticationStateManager& state, NotificationCenter& notifications,
                       MainLoop& loop, SignInWindowPresenter& windows,
                       std::function<void()> continueLaunchAfterSignIn)
    : state_(state),
      windows_(windows),
      continueLaunchAfterSignIn_(std::move(continueLaunchAfterSignIn)) {
    for (const auto& channel :
         {AccountNotifications::userDidAuthenticate, AccountNotifications::userDidSignIn}) {
        observers_.push_back(
            notifications.observe(channel, loop, [this] { handleUserAuthenticated(); }));
    }
    for (auto& token :
         observeAccountEnded(notifications, &loop, [this] { handleUserSignedOut(); })) {
        observers_.push_back(std::move(token));
    }
}

void SignInGate::start() {
    if (state_.authState().get().isAuthenticated()) {
        Log::print("User already authenticated. Proceeding with normal startup.");
        if (!signedInStepsDone_) continueLaunchOnce();
        return;
    }
    Log::print("User not authenticated. Showing authentication window.");
    windows_.showNewSignInWindow();
}

void SignInGate::handleUserAuthenticated() {
    windows_.closeSignInWindow();
    if (signedInStepsDone_) return;
    Log::print("User authenticated successfully. Continuing app launch...");
    continueLaunchOnce();
}

void SignInGate::handleUserSignedOut() {
    Log::print("User signed out. Showing authentication window...");
    signedInStepsDone_ = false;
    windows_.showNewSignInWindow();
}

void SignInGate::continueLaunchOnce() {
    signedInStepsDone_ = true;
    continueLaunchAfterSignIn_();
}

}  // namespace velko
