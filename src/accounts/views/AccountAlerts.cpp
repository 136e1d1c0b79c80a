/*
 * Turns three account notifications into alerts. Each is observed on the main loop with a handler
 * that fixes the alert's kind and title. show() then places the alert over the sign-in window when
 * one is current, else in a window of its own. The observer tokens stay in observers_ as long as
 * this object lives, and the handlers capture this.
 */
#include "accounts/views/AccountAlerts.h"

#include "accounts/AccountNotifications.h"

namespace velko {

AccountAlerts::AccountAlerts(NotificationCenter& notifications, MainLoop& loop,
                             SignInWindows& windows, Alerts& alerts)
    : windows_(windows), alerts_(alerts) {
    // Refused links and unopened pages are warnings; a sign-in that will not be remembered is only
    // information.
    observers_.push_back(notifications.observe(
        AccountNotifications::signInLinkRefused, loop, [this](const AccountMessage& notification) {
            show(Alerts::Kind::warning, refusedTitle, notification);
        }));
    observers_.push_back(notifications.observe(AccountNotifications::signInPageNotOpened, loop,
                                               [this](const AccountMessage& notification) {
                                                   show(Alerts::Kind::warning, pageNotOpenedTitle,
                                                        notification);
                                               }));
    observers_.push_back(notifications.observe(AccountNotifications::signInNotRemembered, loop,
                                               [this](const AccountMessage& notification) {
                                                   show(Alerts::Kind::information,
                                                        notRememberedTitle, notification);
                                               }));
}

void AccountAlerts::show(Alerts::Kind kind, const char* title, const AccountMessage& notification) {
    const auto& message = notification.message;
    // With no current sign-in window the parent is null, and Alerts then shows the message
    // application-modal in its own window.
    auto* signIn = windows_.current();
    alerts_.show(kind, title, QString::fromStdString(message),
                 signIn ? &signIn->window() : nullptr);
}

}  // namespace velko
