/*
 * Tests AuthenticationStateManager over the accounts fixture. It covers restoring a stored session
 * on a later turn of the main loop and refusing incomplete stored ones. It covers keeping the
 * token only in the key store and the five-minute account-status poll. It covers how a poll answer
 * ends or keeps a session, sign-out, and the developer token that exempts a session from polling.
 * recordStates collects the state current at subscription and then each change, so kinds() gives
 * the whole sequence of kinds. settingsFileText flushes the settings first, so the text read is
 * what is on disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/Json.h"

#include "AccountsFixture.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using Kind = AuthenticationState::Kind;
using test::CannedResponse;

class AuthenticationStateTest : public test::AccountsFixture {
protected:
    // Records every published state, in order.
    void recordStates() {
        recording = state->authState().subscribe(
            [this](const AuthenticationState& s) { states.push_back(s); });
    }
    std::vector<Kind> kinds() const {
        std::vector<Kind> out;
        for (const auto& s : states) out.push_back(s.kind());
        return out;
    }
    std::string settingsFileText() {
        defaults.flush();
        std::ifstream file(defaults.path());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::vector<AuthenticationState> states;
    Subscription recording;
};

// The name the user goes by reaches the services that read the signed-in user: the topics of a
// conversation know it as a person's name.
TEST_F(AuthenticationStateTest, TheSignedInUsersNameIsReadableWithTheirId) {
    // The name survives the JSON round trip and the restore, and is readable from currentUser.
    User named = makeUser();
    named.name = "Ana Lima";
    storeSession(*named.toJson(), kToken);
    makeStateManager();
    loop.runUntilIdle();
    ASSERT_TRUE(state->currentUser());
    EXPECT_EQ(state->currentUser()->name, "Ana Lima");
}

TEST_F(AuthenticationStateTest, AStoredSessionIsRestoredOnALaterTurnWithItsTokenFromTheKeyStore) {
    storeSession(*makeUser().toJson(), kToken);
    makeStateManager();
    // The constructor restores nothing itself; the restore runs on a later turn of the loop.
    EXPECT_EQ(state->authState().get().kind(), Kind::unauthenticated);  // nothing restored yet
    recordStates();

    loop.runUntilIdle();
    ASSERT_EQ(kinds(), (std::vector{Kind::unauthenticated, Kind::authenticated}));
    EXPECT_EQ(state->authState().get().user(), makeUser());
    EXPECT_EQ(state->currentUser()->id, "u-1");
    EXPECT_TRUE(web.hasAuthToken());
    // The restore starts the poll with one check at once, and fetches the profile.
    EXPECT_TRUE(state->isMonitoringAccountStatus());
    // The restore checks once at once, sending the stored token as a bearer header.
    EXPECT_EQ(requestsTo("/api/user/account-status"), 1u);
    EXPECT_EQ(server.lastRequest()->header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(requestsTo("/api/user/profile"), 1u);
    EXPECT_TRUE(log.contains("🧪 [DEV AUTH] Found existing session for user: ana@example.com"));
}

TEST_F(AuthenticationStateTest, AnIncompleteOrUnreadableStoredSessionIsNoSession) {
    const auto good = *makeUser().toJson();
    // Stored users that do not restore: a provider in another letter case, no e-mail, createdAt as
    // text rather than a number, and a JSON string that only holds object text.
    auto badProvider = good;
    badProvider["provider"] = "Google";
    auto noEmail = good;
    noEmail.erase("email");
    auto isoDate = good;
    isoDate["createdAt"] = "2026-01-01T00:00:00Z";
    struct Case {
        const char* what;
        nlohmann::json user;
        std::optional<std::string> token;
    };
    const std::vector<Case> cases{
        {"no token", good, std::nullopt},
        {"provider in another letter case", badProvider, kToken},
        {"no e-mail", noEmail, kToken},
        {"a date as text", isoDate, kToken},
        {"not an object", "{\"id\":\"u-1\"}", kToken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the key store so the "no token" case does not find an earlier case's token.
        keychain.remove(AuthTokenStore::service, "");
        storeSession(c.user, c.token);
        makeStateManager();
        states.clear();
        recordStates();
        loop.runUntilIdle();
        // The restore still publishes a state, unauthenticated again, and starts no poll.
        EXPECT_EQ(kinds(), (std::vector{Kind::unauthenticated, Kind::unauthenticated}));
        EXPECT_FALSE(state->currentUser());
        EXPECT_EQ(requestsTo("/api/user/account-status"), 0u);
    }
}

TEST_F(AuthenticationStateTest, AUserWithoutNameRestoresWithoutOneAndAStoredNameSurvives) {
    auto named = makeUser();
    named.name = "Ana Liñán";
    storeSession(*named.toJson(), kToken);
    makeStateManager();
    loop.runUntilIdle();
    EXPECT_EQ(state->authState().get().user()->name, "Ana Liñán");

    auto json = *makeUser().toJson();
    EXPECT_FALSE(json.contains("name"));
    // createdAt is stored as a number, the Unix seconds given to makeUser less 978'307'200, and a
    // user without a name has no name key.
    EXPECT_DOUBLE_EQ(json["createdAt"].get<double>(), 1'800'000'000 - 978'307'200);
}

TEST_F(AuthenticationStateTest, SignInKeepsTheUserInSettingsAndTheTokenOnlyInTheKeyStore) {
    makeStateManager();
    loop.runUntilIdle();
    ASSERT_TRUE(state->signIn(makeUser(), kToken));

    EXPECT_TRUE(state->authState().get().isAuthenticated());
    EXPECT_EQ(User::fromJson(*defaults.value(AuthenticationStateManager::userDefaultsKey)),
              makeUser());
    EXPECT_EQ(storedToken(), kToken);
    // The token appears nowhere in the settings file text, under neither of the two keys checked
    // here.
    EXPECT_EQ(settingsFileText().find(kToken), std::string::npos);
    EXPECT_FALSE(defaults.contains("TavrinAuthToken"));
    EXPECT_FALSE(defaults.contains("auth_token"));
    // No log line holds the token; only its length is logged, 16 for kToken.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_TRUE(log.contains("🔐 [SECURITY] Auth token stored in the key store (16 characters)"));
}

// Without a key store the session still begins, but it cannot outlive this run: the user is
// told once, however often they sign in, and not at all while the key store works.
TEST_F(AuthenticationStateTest, ASignInTheKeyStoreDidNotTakeIsAnnouncedOnce) {
    std::vector<std::string> told;
    auto observer = notifications.observeDirect(
        AccountNotifications::signInNotRemembered,
        [&](const AccountMessage& told_) { told.push_back(told_.message); });
    makeStateManager();
    loop.runUntilIdle();
    ASSERT_TRUE(state->signIn(makeUser(), kToken));
    loop.runUntilIdle();
    // While the key store works, nobody is told.
    EXPECT_TRUE(told.empty());

    // From here each key-store write fails. Each sign-in still authenticates, but only one message
    // is sent across the two.
    keychain.failWith(KeychainAccessError(KeychainAccessError::Code::unavailable,
                                          "The keyring is not available: no bus"));
    for (int i = 0; i < 2; ++i) {
        state->signOut();
        ASSERT_TRUE(state->signIn(makeUser(), kToken));
        loop.runUntilIdle();
        EXPECT_TRUE(state->authState().get().isAuthenticated());
    }
    EXPECT_EQ(told, std::vector<std::string>{AuthenticationStateManager::notRememberedMessage});
}

TEST_F(AuthenticationStateTest, TheAccountStatusIsCheckedAtOnceAndThenEveryFiveMinutes) {
    makeStateManager();
    loop.runUntilIdle();
    state->signIn(makeUser(), kToken);
    loop.runUntilIdle();
    EXPECT_EQ(requestsTo("/api/user/account-status"), 1u);

    // At 299 s there is still one check; at 300 s the second one comes. The next 600 s bring
    // checks at 600 s and 900 s, giving 4.
    loop.advance(299s);
    EXPECT_EQ(requestsTo("/api/user/account-status"), 1u);
    loop.advance(1s);
    EXPECT_EQ(requestsTo("/api/user/account-status"), 2u);
    loop.advance(600s);
    EXPECT_EQ(requestsTo("/api/user/account-status"), 4u);
    EXPECT_TRUE(
        log.contains("🔄 [AUTH] Started account status monitoring (checking every 5 minutes)"));
    EXPECT_TRUE(log.contains("✅ [AUTH] Account status check: active"));

    // Starting again replaces the poll: still one timer.
    state->startAccountStatusMonitoring();
    // Starting again replaces the timer rather than adding one.
    EXPECT_EQ(loop.pendingTimerCount(), 1u);
}

TEST_F(AuthenticationStateTest, ARejectedTokenOrDeletedAccountEndsTheSessionWithItsMessage) {
    struct Case {
        CannedResponse answer;
        Channel<AccountMessage> notification;
        const char* info;
        const char* shown;
    };
    // A 401 reads as an expired session, and the status "deleted" reads as a deleted account. Each
    // ends the session through unauthenticated into error.
    const std::vector<Case> cases{
        {CannedResponse::json(R"({"error":"unauthorized"})", 401),
         AccountNotifications::sessionExpired, "Your session has expired",
         "Your session has expired. Please sign in again."},
        {CannedResponse::json(R"({"status":"deleted"})"), AccountNotifications::accountWasDeleted,
         "Your account has been deleted",
         "Your account has been deleted from another device or browser. You have been "
         "automatically logged out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notification.name);
        // A new state manager per case, since the previous case ended its session.
        makeStateManager();
        loop.runUntilIdle();
        state->signIn(makeUser(), kToken);
        loop.runUntilIdle();  // the immediate check: active
        // The answer the check at 300 s receives.
        server.enqueue("GET", "/api/user/account-status", c.answer);
        states.clear();
        recordStates();
        std::vector<std::string> seenByObserver;
        // The observer reads the state when notified; that it already carries the shown message
        // proves the error is published before the announcement.
        auto observer =
            notifications.observeDirect(c.notification, [&](const AccountMessage& note) {
                seenByObserver.push_back(note.message);
                seenByObserver.push_back(state->authState().get().errorMessage());
            });

        loop.advance(300s);
        EXPECT_EQ(kinds(), (std::vector{Kind::authenticated, Kind::unauthenticated, Kind::error}));
        EXPECT_EQ(seenByObserver, (std::vector<std::string>{c.info, c.shown}));
        EXPECT_FALSE(state->isMonitoringAccountStatus());
        EXPECT_FALSE(defaults.contains(AuthenticationStateManager::userDefaultsKey));
        EXPECT_FALSE(storedToken());
        EXPECT_FALSE(web.hasAuthToken());
        EXPECT_FALSE(state->currentUser());
    }
}

TEST_F(AuthenticationStateTest, AFailedStatusCheckKeepsTheSessionAndThePoll) {
    makeStateManager();
    loop.runUntilIdle();
    // Even the immediate check fails here, with HTTP 500, and the poll checks after it get dropped
    // connections; none of these ends the session.
    server.enqueue("GET", "/api/user/account-status", CannedResponse::json("", 500));
    state->signIn(makeUser(), kToken);
    loop.runUntilIdle();
    server.enqueue("GET", "/api/user/account-status", CannedResponse::dropped());
    server.enqueue("GET", "/api/user/account-status", CannedResponse::dropped());
    loop.advance(300s);
    EXPECT_TRUE(state->authState().get().isAuthenticated());
    EXPECT_TRUE(state->isMonitoringAccountStatus());
    EXPECT_TRUE(log.contains("⚠️ [AUTH] Account status check failed: HTTP 500"));
}

TEST_F(AuthenticationStateTest, AnAnswerAboutAnEndedSessionDoesNotEndTheNextOne) {
    makeStateManager();
    loop.runUntilIdle();
    // Only the first session's check is refused, late: the two checks may reach the server in
    // either order.
    server.on("GET", "/api/user/account-status", [](const test::RecordedRequest& request) {
        if (request.header("Authorization") != "Bearer " + std::string(kToken)) {
            return CannedResponse::json(R"({"status":"active"})");
        }
        CannedResponse late = CannedResponse::json("{}", 401);
        late.delay = 200ms;
        return late;
    });
    state->signIn(makeUser("u-1"), kToken);  // its check answers 401, late
    state->signOut();
    state->signIn(makeUser("u-2", "bo@example.com"), "tok-other");
    loop.runUntilIdle();
    EXPECT_EQ(requestsTo("/api/user/account-status"), 2u);
    ASSERT_TRUE(state->authState().get().isAuthenticated());
    EXPECT_EQ(state->authState().get().user()->id, "u-2");
    EXPECT_TRUE(state->isMonitoringAccountStatus());
}

TEST_F(AuthenticationStateTest, SignOutForgetsTheSessionEverywhereSoUsageReportsStop) {
    makeStateManager();
    loop.runUntilIdle();
    state->signIn(makeUser(), kToken);
    loop.runUntilIdle();
    states.clear();
    recordStates();
    state->signOut();

    EXPECT_EQ(kinds(), (std::vector{Kind::authenticated, Kind::unauthenticated}));
    EXPECT_FALSE(defaults.contains(AuthenticationStateManager::userDefaultsKey));
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(state->isMonitoringAccountStatus());
    EXPECT_TRUE(log.contains("⏹️ [AUTH] Stopped account status monitoring"));

    // After sign-out, trackAPICall fails locally with "No auth token" and reaches no server. Ten
    // minutes more bring no request, so the poll is gone too.
    const size_t before = server.requestCount();
    UsageReport report{"summary", "gpt-4o-mini", 10, 5, 0.001, 800ms, "free"};
    EXPECT_EQ(web.trackAPICall(report).get().message, "No auth token");
    loop.advance(600s);
    EXPECT_EQ(server.requestCount(), before);

    // The next start finds nothing to restore.
    makeStateManager();
    loop.runUntilIdle();
    EXPECT_FALSE(state->authState().get().isAuthenticated());
}

TEST_F(AuthenticationStateTest, ADeveloperTokenFromTheEnvironmentSkipsThePoll) {
    ::unsetenv("VELKO_DEVELOPER_TOKEN");
    // An unset variable reads as an empty token.
    EXPECT_EQ(AuthenticationStateManager::developerTokenFromEnvironment(), "");
    ::setenv("VELKO_DEVELOPER_TOKEN", "local_dev_token_abcd", 1);
    EXPECT_EQ(AuthenticationStateManager::developerTokenFromEnvironment(), "local_dev_token_abcd");
    ::unsetenv("VELKO_DEVELOPER_TOKEN");

    makeStateManager("local_dev_token_abcd");
    loop.runUntilIdle();
    state->signIn(makeUser(), kToken);  // a real session first: its poll runs
    loop.runUntilIdle();
    ASSERT_TRUE(state->isMonitoringAccountStatus());

    // A token that begins with the developer token, though not equal to it, stops the running poll
    // and starts none. The profile is still fetched, so both sign-ins give 2.
    state->signIn(makeUser(), "local_dev_token_abcd-7");
    loop.advance(900s);
    EXPECT_TRUE(state->authState().get().isAuthenticated());
    EXPECT_FALSE(state->isMonitoringAccountStatus());
    EXPECT_EQ(requestsTo("/api/user/account-status"), 1u);  // only the real session's
    EXPECT_EQ(requestsTo("/api/user/profile"), 2u);
    EXPECT_TRUE(
        log.contains("🧪 [DEV AUTH] Skipping account status monitoring for development user"));
}

TEST_F(AuthenticationStateTest, WithoutADeveloperTokenEveryTokenIsPolled) {
    makeStateManager("");
    loop.runUntilIdle();
    // An empty developer token exempts nothing, not even an empty session token.
    state->signIn(makeUser(), "");
    loop.runUntilIdle();
    EXPECT_TRUE(state->isMonitoringAccountStatus());
    EXPECT_EQ(requestsTo("/api/user/account-status"), 1u);
}

TEST_F(AuthenticationStateTest, AUserThatCannotBeEncodedIsNotSignedIn) {
    makeStateManager();
    loop.runUntilIdle();
    // The e-mail holds invalid UTF-8, so the user cannot be encoded. signIn answers false, and no
    // state or token is kept.
    EXPECT_FALSE(state->signIn(makeUser("u-1", "bad\xC3\x28@example.com"), kToken));
    EXPECT_FALSE(state->authState().get().isAuthenticated());
    EXPECT_FALSE(storedToken());
    EXPECT_TRUE(log.contains("❌ [DEV AUTH] Failed to encode user data"));
}

}  // namespace
}  // namespace velko
