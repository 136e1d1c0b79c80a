#pragma once

#include <array>

namespace velko {

// The account events on the notification bus (object absent).
struct AccountNotifications {
    // The sign-in window saw the state become authenticated (a restore or a sign-in).
    static constexpr const char* userDidAuthenticate = "UserDidAuthenticate";
    // A browser sign-in completed.
    static constexpr const char* userDidSignIn = "UserDidSignIn";
    // The user signed out.
    static constexpr const char* userDidSignOut = "UserDidSignOut";
    // The web API rejected the token; user info "message".
    static constexpr const char* sessionExpired = "SessionExpired";
    // The web API reported the account deleted; user info "message".
    static constexpr const char* accountWasDeleted = "AccountWasDeleted";
    // A "tavrin://auth" link was refused (replayed, stale, foreign or malformed); user info
    // "message", shown to the user. The account state stays as it was.
    static constexpr const char* signInLinkRefused = "SignInLinkRefused";
    // A sign-in button was pressed but no browser could open the sign-in page (none there, or
    // no web site set); user info "message", shown to the user with the address to open.
    static constexpr const char* signInPageNotOpened = "SignInPageNotOpened";
    // The session began but the key store did not take its token, so the next launch will not
    // find it; user info "message", shown to the user once.
    static constexpr const char* signInNotRemembered = "SignInNotRemembered";
    // Every way of leaving an account: what belongs to the user who left must go with them.
    static constexpr std::array<const char*, 3> accountEnded{userDidSignOut, sessionExpired,
                                                             accountWasDeleted};
};

}  // namespace velko
