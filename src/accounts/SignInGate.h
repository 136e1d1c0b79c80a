#pragma once

#include <functional>
#include <vector>

#include "accounts/AuthenticationStateManager.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"

namespace velko {

// Shows and closes the sign-in window for the gate.
class SignInWindowPresenter {
public:
    virtual ~SignInWindowPresenter() = default;
    // Replaces any earlier sign-in window by a new one and shows it.
    virtual void showNewSignInWindow() = 0;
    // Closes and drops the sign-in window, if there is one.
    virtual void closeSignInWindow() = 0;
};

// The launch's sign-in gate: nothing past it runs until someone is signed in. Shows the sign-in
// window while nobody is, runs the post-sign-in steps once for each sign-in (a browser sign-in
// announces itself twice, "UserDidSignIn" and then "UserDidAuthenticate"), and brings the window
// back after every sign-out, expired session or deleted account. Main thread only.
class SignInGate {
public:
    SignInGate(AuthenticationStateManager& state, NotificationCenter& notifications, MainLoop& loop,
               SignInWindowPresenter& windows, std::function<void()> continueLaunchAfterSignIn);

    // Passes the gate: on at once when someone is signed in, else shows the sign-in window.
    void start();

private:
    void handleUserAuthenticated();
    void handleUserSignedOut();
    void continueLaunchOnce();

    AuthenticationStateManager& state_;
    SignInWindowPresenter& windows_;
    std::function<void()> continueLaunchAfterSignIn_;
    bool signedInStepsDone_ = false;
    std::vector<ObserverToken> observers_;
};

}  // namespace velko
