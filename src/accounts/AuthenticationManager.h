#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AuthenticationStateManager.h"
#include "accounts/SignOutSeams.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

namespace velko {

// The browser sign-in: opens the maker's login page with a fresh pending-session id, and
// completes the sign-in when the web site sends the browser back to "tavrin://auth?...". Only a
// callback that echoes the pending id exactly can sign anyone in, and only once. Also the
// user's explicit sign-out, which closes the visible interface too. Main thread only.
class AuthenticationManager {
public:
    struct Dependencies {
        AuthenticationStateManager& state;
        UserDefaults& defaults;
        UrlOpener& opener;
        NotificationCenter& notifications;
        const Clock& clock;
        std::string webOrigin;  // the login page's origin, without a trailing slash
        SignOutSeams seams;
    };

    static constexpr const char* pendingSessionKey = "PendingAuthSession";
    // The longest session token a sign-in link may carry; a longer one refuses the link.
    static constexpr std::size_t maxTokenBytes = 8 * 1024;

    explicit AuthenticationManager(Dependencies dependencies);

    // What sign-out closes; each owner fills in its own once it exists (and empties it before it
    // goes).
    SignOutSeams& signOutSeams() { return deps_.seams; }
    const std::string& webOrigin() const { return deps_.webOrigin; }

    // `method` is "google" or "email".
    void startWebSignIn(const std::string& method);
    // Completes (or refuses, with the error shown to the user) a sign-in.
    void handleAuthCallback(std::string_view url);
    // URLs the desktop opened the application with: those of scheme "tavrin" and host "auth"
    // (exactly) go to handleAuthCallback, in order; others are ignored.
    void openURLs(const std::vector<std::string>& urls);
    void signOut();

private:
    using QueryMap = std::map<std::string, std::string>;

    bool matchesPendingSession(const QueryMap& query) const;
    void completeSignIn(const QueryMap& query);
    void refuse(const std::string& message);
    // No browser shows the sign-in page: the user is told, with what to do instead.
    static void signInPageNotOpened(NotificationCenter& bus, const std::string& message);
    void closeWindowsAndStopAudio();

    Dependencies deps_;
};

}  // namespace velko
