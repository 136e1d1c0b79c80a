#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"

namespace velko {

// What an account event tells the user.
struct AccountMessage {
    std::string message;
};

// The account events on the notification bus.
struct AccountNotifications {
    // The sign-in window saw the state become authenticated (a restore or a sign-in).
    static constexpr Channel<NoPayload> userDidAuthenticate{"UserDidAuthenticate"};
    // A browser sign-in completed.
    static constexpr Channel<NoPayload> userDidSignIn{"UserDidSignIn"};
    // The user signed out.
    static constexpr Channel<NoPayload> userDidSignOut{"UserDidSignOut"};
    // The web API rejected the token.
    static constexpr Channel<AccountMessage> sessionExpired{"SessionExpired"};
    // The web API reported the account deleted.
    static constexpr Channel<AccountMessage> accountWasDeleted{"AccountWasDeleted"};
    // A "tavrin://auth" link was refused (replayed, stale, foreign or malformed); the message is
    // shown to the user. The account state stays as it was.
    static constexpr Channel<AccountMessage> signInLinkRefused{"SignInLinkRefused"};
    // A sign-in button was pressed but no browser could open the sign-in page (none there, or
    // no web site set); the message is shown to the user with the address to open.
    static constexpr Channel<AccountMessage> signInPageNotOpened{"SignInPageNotOpened"};
    // The session began but the key store did not take its token, so the next launch will not
    // find it; the message is shown to the user once.
    static constexpr Channel<AccountMessage> signInNotRemembered{"SignInNotRemembered"};
};

// Observes every way of leaving an account (signing out, an expired session, a deleted
// account): what belongs to the user who left must go with them. `left` runs on `loop`, or on
// the posting thread when `loop` is null.
inline std::vector<ObserverToken> observeAccountEnded(NotificationCenter& center, MainLoop* loop,
                                                      const std::function<void()>& left) {
    const auto withMessage = [left](const AccountMessage&) { left(); };
    std::vector<ObserverToken> tokens;
    if (loop) {
        tokens.push_back(center.observe(AccountNotifications::userDidSignOut, *loop, left));
        tokens.push_back(center.observe(AccountNotifications::sessionExpired, *loop, withMessage));
        tokens.push_back(
            center.observe(AccountNotifications::accountWasDeleted, *loop, withMessage));
    } else {
        tokens.push_back(center.observeDirect(AccountNotifications::userDidSignOut, left));
        tokens.push_back(center.observeDirect(AccountNotifications::sessionExpired, withMessage));
        tokens.push_back(
            center.observeDirect(AccountNotifications::accountWasDeleted, withMessage));
    }
    return tokens;
}

}  // namespace velko
