#pragma once

#include <memory>

#include "accounts/SignInGate.h"
#include "accounts/views/AuthenticationWindowController.h"

namespace velko {

// The gate's sign-in windows: one controller at a time, a new one for every showing.
class SignInWindows final : public SignInWindowPresenter {
public:
    explicit SignInWindows(SignInServices services) : services_(services) {}

    void showNewSignInWindow() override;
    void closeSignInWindow() override;

    // The window shown last, while it is kept.
    AuthenticationWindowController* current() { return current_.get(); }

private:
    SignInServices services_;
    std::unique_ptr<AuthenticationWindowController> current_;
};

}  // namespace velko
