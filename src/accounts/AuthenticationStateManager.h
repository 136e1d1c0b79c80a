#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "accounts/AccountNotifications.h"
#include "accounts/AuthTokenStore.h"
#include "accounts/AuthenticationState.h"
#include "accounts/WebAPIClient.h"
#include "model/CurrentUserProvider.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/UserDefaults.h"

namespace velko {

// Who is signed in. Keeps the session (the user in the settings, the bearer token in the key
// store), restores it at start, hands the token to the web client, polls the account status
// every 300 s while someone is signed in, and signs the user out when the web API reports the
// account deleted or the token invalid. The signed-in user's id scopes every per-user record, so
// this is also the process's CurrentUserProvider.
//
// Main thread only, except currentUser(), which any thread may call.
class AuthenticationStateManager final : public CurrentUserProvider {
public:
    struct Dependencies {
        MainLoop& loop;
        UserDefaults& defaults;
        AuthTokenStore& tokens;
        WebAPIClient& webClient;
        NotificationCenter& notifications;
        // Written on every change of state; what the other services read the user from.
        SettableCurrentUser& currentUser;
        // Sessions whose token begins with it get no status poll; empty means none.
        std::string developerToken;
    };

    static constexpr const char* userDefaultsKey = "TavrinAuthenticatedUser";
    static constexpr Duration accountStatusCheckInterval = std::chrono::seconds(300);
    static constexpr const char* notRememberedMessage =
        "Velko could not keep your sign-in in the system key store (no Secret Service is "
        "available), so you will need to sign in again the next time Velko starts.";

    // Queues the restore of a stored session on the loop: nothing is restored in here.
    explicit AuthenticationStateManager(Dependencies dependencies);
    ~AuthenticationStateManager() override;
    AuthenticationStateManager(const AuthenticationStateManager&) = delete;
    AuthenticationStateManager& operator=(const AuthenticationStateManager&) = delete;

    // VELKO_DEVELOPER_TOKEN, empty when unset: no build carries a token of its own.
    static std::string developerTokenFromEnvironment();

    // Every assignment is published, also of an equal value.
    const Published<AuthenticationState>& authState() const { return authState_; }
    // A failed sign-in, shown to the user by the sign-in window.
    void setError(std::string message);

    // Starts a session; false (nothing stored, state unchanged) when the user cannot be encoded.
    bool signIn(const User& user, const std::string& token);
    // Ends the session: stored user and token, the web client's token, the status poll.
    void signOut();

    void refreshUserProfile();
    void startAccountStatusMonitoring();
    void stopAccountStatusMonitoring();
    bool isMonitoringAccountStatus() const { return accountStatusTimer_.isActive(); }
    void checkAccountStatus();

    std::optional<SignedInUser> currentUser() const override;

private:
    void checkExistingSession();
    void restoreSession(const User& user, const std::string& token);
    void watchSession(const std::string& token);
    void rememberToken(const std::string& token);
    void reportNoSession();
    void handleAccountStatus(const AccountStatusResult& result);
    void handleAccountDeleted();
    void handleSessionExpired();
    void forceSignOut(const std::string& message, const Channel<AccountMessage>& notification,
                      const char* info);
    void setState(AuthenticationState state);
    bool isDeveloperToken(const std::string& token) const;

    Dependencies deps_;
    Published<AuthenticationState> authState_;
    TimerHandle accountStatusTimer_;
    // Moves on every sign-in and sign-out, so that an answer that arrives after them (a status
    // check, the key store's read of the token) is recognised as stale and dropped.
    std::uint64_t sessionGeneration_ = 0;
    bool toldNotRemembered_ = false;
    Lifetime lifetime_;
};

}  // namespace velko
