/*
 * Keeps the signed-in session and publishes it as an AuthenticationState. The constructor clears
 * the shared current user and queues checkExistingSession on the loop. That restore reads the
 * stored user from the settings, then loads the token asynchronously. signIn and the restore both
 * end in setState and then watchSession. Each asynchronous answer (token load, token save,
 * profile, status check) returns on the loop inside lifetime_'s guard and is dropped unless
 * sessionGeneration_ still matches; signIn and signOut both move that counter. A status answer of
 * deleted or invalidToken signs the user out and leaves an error state.
 */
#include "accounts/AuthenticationStateManager.h"

#include <cstdlib>

#include "platform/Json.h"

#include "platform/Log.h"

namespace velko {
namespace {

// Every step of the session flow is logged under this one tag.
void devLog(const std::string& text) {
    Log::line("🧪", "DEV AUTH", text);
}

}  // namespace

AuthenticationStateManager::AuthenticationStateManager(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      authState_(AuthenticationState::unauthenticated(), deps_.loop) {
    // Readers of the shared current user see no one signed in until the queued restore has run.
    deps_.currentUser.set(std::nullopt);
    // Only queued here; the restore runs on a later turn of the loop, after construction has
    // finished.
    deps_.loop.post(lifetime_.guard([this] { checkExistingSession(); }));
}

AuthenticationStateManager::~AuthenticationStateManager() = default;

std::string AuthenticationStateManager::developerTokenFromEnvironment() {
    const char* token = std::getenv("VELKO_DEVELOPER_TOKEN");
    // getenv gives null when the variable is unset; this becomes the empty string, which
    // isDeveloperToken treats as no developer token.
    return token ? token : "";
}

std::optional<SignedInUser> AuthenticationStateManager::currentUser() const {
    return deps_.currentUser.currentUser();
}

void AuthenticationStateManager::setState(AuthenticationState state) {
    // The user is mirrored into currentUser before the state is published, so a subscriber to
    // authState already finds the matching user; a missing name becomes "", and any
    // non-authenticated state clears it.
    const auto& user = state.user();
    deps_.currentUser.set(
        user ? std::optional(SignedInUser{user->id, user->email, user->name.value_or("")})
             : std::nullopt);
    authState_.set(std::move(state));
}

void AuthenticationStateManager::setError(std::string message) {
    setState(AuthenticationState::error(std::move(message)));
}

bool AuthenticationStateManager::isDeveloperToken(const std::string& token) const {
    // Prefix match: with "dev" configured, "dev-123" counts. The empty check is needed because
    // every string starts with "".
    return !deps_.developerToken.empty() && token.starts_with(deps_.developerToken);
}

void AuthenticationStateManager::checkExistingSession() {
    devLog("checkExistingSession() called");
    const auto stored = deps_.defaults.value(userDefaultsKey);
    // A stored user that is missing or does not decode counts as no session, and the key store is
    // never asked.
    const auto user = stored ? User::fromJson(*stored) : std::nullopt;
    if (!user) {
        reportNoSession();
        return;
    }
    // The token comes from the key store, off the main thread; a sign-in or sign-out that
    // happens meanwhile wins over this restore.
    const auto generation = sessionGeneration_;
    deps_.tokens.load().then(
        deps_.loop, lifetime_.guard([this, user = *user,
                                     generation](const Future<std::optional<std::string>>& token) {
            // For example, generation 0 is captured, the user signs in meanwhile and the counter
            // becomes 1: the stored session is not restored over the new one.
            if (generation != sessionGeneration_) return;
            if (const auto value = token.result()) {
                restoreSession(user, *value);
            } else {
                // The key store had no token, so the user is reported signed out, although the
                // stored user stays in the settings.
                reportNoSession();
            }
        }));
}

void AuthenticationStateManager::restoreSession(const User& user, const std::string& token) {
    devLog("Found existing session for user: " + user.email);
    setState(AuthenticationState::authenticated(user));
    deps_.webClient.setAuthToken(token);
    watchSession(token);
}

// The status poll (none for a developer token) and the profile, for a session just begun.
void AuthenticationStateManager::watchSession(const std::string& token) {
    if (isDeveloperToken(token)) {
        // An earlier session's poll would check the developer token and sign it out.
        stopAccountStatusMonitoring();
        devLog("Skipping account status monitoring for development user");
    } else {
        startAccountStatusMonitoring();
        devLog("Account status monitoring started");
    }
    // refreshUserProfile returns early unless the state is authenticated, so callers must call
    // setState before watchSession.
    refreshUserProfile();
}

void AuthenticationStateManager::reportNoSession() {
    devLog("No existing session found, checking for development auto-login");
    devLog("Setting auth state to unauthenticated");
    setState(AuthenticationState::unauthenticated());
}

bool AuthenticationStateManager::signIn(const User& user, const std::string& token) {
    devLog("signIn() called for user: " + user.email);
    const auto json = user.toJson();
    // Returning before the counter moves and before anything is stored keeps the earlier session
    // and state exactly as they were.
    if (!json) {
        Log::line("❌", "DEV AUTH", "Failed to encode user data");
        return false;
    }
    devLog("User data encoded successfully");
    // Moved first so that every pending answer from before is stale, and so that rememberToken's
    // callback captures the new value.
    ++sessionGeneration_;
    deps_.defaults.set(userDefaultsKey, *json);
    // The save runs asynchronously; the session is marked authenticated without waiting for it.
    rememberToken(token);
    devLog("User data saved to UserDefaults, token to the key store");
    setState(AuthenticationState::authenticated(user));
    devLog("Auth state set to authenticated: " + authState_.get().description());
    deps_.webClient.setAuthToken(token);
    devLog("Token set in WebAPIClient");
    watchSession(token);
    return true;
}

// A session whose token the key store did not take lasts only as long as this run: the user is
// told so, once, rather than finding out at the next launch.
void AuthenticationStateManager::rememberToken(const std::string& token) {
    const auto generation = sessionGeneration_;
    deps_.tokens.save(token).then(
        deps_.loop, lifetime_.guard([this, generation](const Future<bool>& stored) {
            // Nothing is said when the save worked, when a later sign-in or sign-out has replaced
            // this session, or when the notice was already given, so this manager gives it at most
            // once.
            if (stored.result() || generation != sessionGeneration_ || toldNotRemembered_) return;
            toldNotRemembered_ = true;
            Log::line("⚠️", "AUTH",
                      "The sign-in will not be remembered: no key store took the token");
            deps_.notifications.post(AccountNotifications::signInNotRemembered,
                                     {notRememberedMessage});
        }));
}

void AuthenticationStateManager::signOut() {
    // Moved first so that answers still in flight for the ending session are dropped.
    ++sessionGeneration_;
    deps_.defaults.remove(userDefaultsKey);
    deps_.tokens.clear();
    deps_.webClient.clearAuthToken();
    setState(AuthenticationState::unauthenticated());
    stopAccountStatusMonitoring();
}

void AuthenticationStateManager::refreshUserProfile() {
    if (!authState_.get().isAuthenticated()) return;
    const auto generation = sessionGeneration_;
    deps_.webClient.fetchUserProfile().then(
        deps_.loop,
        lifetime_.guard([this, generation](const Future<std::optional<UserProfile>>& profile) {
            if (generation != sessionGeneration_) return;
            if (const auto fetched = profile.result()) {
                Log::line("👤", "AUTH",
                          "User profile: " + fetched->id + " (created " + fetched->createdAt + ")");
            } else {
                Log::line("⚠️", "AUTH", "Failed to fetch user profile");
            }
        }));
}

void AuthenticationStateManager::startAccountStatusMonitoring() {
    // Stopping first keeps a repeated start from leaving two timers running.
    stopAccountStatusMonitoring();
    accountStatusTimer_ = deps_.loop.scheduleRepeating(
        accountStatusCheckInterval, lifetime_.guard([this] { checkAccountStatus(); }));
    // 300 s are logged as "5 minutes".
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(accountStatusCheckInterval);
    Log::line("🔄", "AUTH",
              "Started account status monitoring (checking every " +
                  std::to_string(minutes.count()) + " minutes)");
    // The first check runs now rather than only after the first interval.
    checkAccountStatus();
}

void AuthenticationStateManager::stopAccountStatusMonitoring() {
    accountStatusTimer_.cancel();
    // The handle is reset so that isMonitoringAccountStatus reports false.
    accountStatusTimer_ = TimerHandle();
    Log::line("⏹️", "AUTH", "Stopped account status monitoring");
}

void AuthenticationStateManager::checkAccountStatus() {
    if (!authState_.get().isAuthenticated()) return;
    const auto generation = sessionGeneration_;
    deps_.webClient.checkAccountStatus().then(
        deps_.loop, lifetime_.guard([this, generation](const Future<AccountStatusResult>& result) {
            // An answer about a session that has ended since must not end the next one.
            if (generation != sessionGeneration_ || !authState_.get().isAuthenticated()) return;
            handleAccountStatus(result.result());
        }));
}

void AuthenticationStateManager::handleAccountStatus(const AccountStatusResult& result) {
    using Status = AccountStatusResult::Status;
    switch (result.status) {
        // Only deleted and invalidToken end the session; a failed check (error) is just logged and
        // the poll keeps running.
        case Status::active: Log::line("✅", "AUTH", "Account status check: active"); return;
        case Status::deleted:
            Log::line("🚫", "AUTH", "Account has been deleted, forcing logout");
            handleAccountDeleted();
            return;
        case Status::invalidToken:
            Log::line("🔑", "AUTH", "Invalid token detected, forcing logout");
            handleSessionExpired();
            return;
        case Status::error:
            Log::line("⚠️", "AUTH", "Account status check failed: " + result.message);
            return;
    }
}

void AuthenticationStateManager::handleAccountDeleted() {
    forceSignOut(
        "Your account has been deleted from another device or browser. You have been "
        "automatically logged out.",
        AccountNotifications::accountWasDeleted, "Your account has been deleted");
}

void AuthenticationStateManager::handleSessionExpired() {
    forceSignOut("Your session has expired. Please sign in again.",
                 AccountNotifications::sessionExpired, "Your session has expired");
}

void AuthenticationStateManager::forceSignOut(const std::string& message,
                                              const Channel<AccountMessage>& notification,
                                              const char* info) {
    // signOut publishes unauthenticated and setError then publishes the error, so subscribers see
    // two states, the error last; the notification carries only the short info text.
    signOut();
    setError(message);
    deps_.notifications.post(notification, {info});
}

}  // namespace velko
