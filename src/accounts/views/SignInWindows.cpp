/*
 * Keeps at most one sign-in controller alive, closing and destroying the previous one before
 * building each new one.
 */
#include "accounts/views/SignInWindows.h"

namespace velko {

void SignInWindows::showNewSignInWindow() {
    closeSignInWindow();
    current_ = std::make_unique<AuthenticationWindowController>(services_);
    current_->show();
}

void SignInWindows::closeSignInWindow() {
    if (!current_) return;
    current_->close();
    current_.reset();
}

}  // namespace velko
