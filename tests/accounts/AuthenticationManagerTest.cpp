/*
 * Tests AuthenticationManager over the accounts fixture. Starting a web sign-in stores a pending
 * session id and opens a login address built from it. A callback signs in only when it echoes that
 * id exactly and carries valid fields. Opened URLs are routed by scheme and host, and sign-out
 * ends the session before closing the interface. The fake overlay, audio monitor and windows
 * record what sign-out touched. The observers installed in the constructor collect each sign-in
 * post, each refused-link message and each sign-in-page-not-opened message.
 */
#include <gtest/gtest.h>

#include "platform/Json.h"

#include "AccountsFixture.h"
#include "accounts/AuthenticationManager.h"
#include "model/Endpoints.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

using Kind = AuthenticationState::Kind;

// Counts how often sign-out hides the overlay.
class FakeOverlay : public OverlayControl {
public:
    void hideAllWindows() override { ++hidden; }
    int hidden = 0;
};

class FakeAudioMonitor : public AudioMonitorControl {
public:
    // The manager reads both flags. The sign-out tests show that stopMonitoring is called only
    // when both are true.
    bool isManuallyStarted() const override { return manuallyStarted; }
    bool isEngineRunning() const override { return engineRunning; }
    void stopMonitoring() override { ++stops; }
    bool manuallyStarted = false;
    bool engineRunning = false;
    int stops = 0;
};

class FakeWindows : public ApplicationWindows {
public:
    // Records each title fragment; sign-out closes the windows matching "Settings".
    void closeWindowsWithTitleContaining(std::string_view fragment) override {
        closed.emplace_back(fragment);
    }
    std::vector<std::string> closed;
};

class AuthenticationManagerTest : public test::AccountsFixture {
protected:
    // The fields, including the state manager made inside the manager's initializer, already exist
    // here. This drains the work queued at its start so every test begins from a settled state
    // before the observers attach.
    AuthenticationManagerTest() {
        loop.runUntilIdle();
        signIns = notifications.observeDirect(AccountNotifications::userDidSignIn,
                                              [this] { ++signInPosts; });
        refusals = notifications.observeDirect(
            AccountNotifications::signInLinkRefused,
            [this](const AccountMessage& n) { refused.push_back(n.message); });
        notOpenedObserver = notifications.observeDirect(
            AccountNotifications::signInPageNotOpened,
            [this](const AccountMessage& n) { notOpened.push_back(n.message); });
    }

    // The pending id the manager keeps in settings, or nothing when no sign-in is pending.
    std::optional<std::string> pending() const {
        return defaults.stringValue(AuthenticationManager::pendingSessionKey);
    }
    AuthenticationState current() const { return state->authState().get(); }

    test::RecordingOpener opener;
    FakeOverlay overlay;
    FakeAudioMonitor audio;
    FakeWindows windows;
    // Declared after the opener and the three fakes, so they exist when it is built.
    // makeStateManager fills the fixture's state here, which the tests reach through *state.
    AuthenticationManager manager{{makeStateManager(),
                                   defaults,
                                   opener,
                                   notifications,
                                   loop.clock(),
                                   "https://web.example",
                                   {&overlay, &audio, &windows}}};
    int signInPosts = 0;
    ObserverToken signIns;
    std::vector<std::string> refused;  // the messages shown for refused links
    ObserverToken refusals;
    std::vector<std::string> notOpened;  // the messages shown for a sign-in page not opened
    ObserverToken notOpenedObserver;
};

TEST_F(AuthenticationManagerTest, TheLoginAddressCarriesMethodPendingIdAndRedirectUnencoded) {
    for (const std::string method : {"google", "email"}) {
        manager.startWebSignIn(method);
        const auto session = pending();
        ASSERT_TRUE(session && Uuid::isValid(*session));
        EXPECT_EQ(*session, Text::uppercased(*session));
        EXPECT_EQ(opener.opened.back(), "https://web.example/login?app=tavrin&method=" + method +
                                            "&session=" + *session + "&redirect=tavrin://auth");
    }
    // One address opened per press.
    EXPECT_EQ(opener.opened.size(), 2u);
}

TEST_F(AuthenticationManagerTest, ALoginAddressThatIsNoUrlOpensNothing) {
    // The space makes the origin unparseable. Nothing opens, yet a pending id is still stored, the
    // failure is logged and the user is told once, with the variable that sets the origin.
    AuthenticationManager broken{
        {*state, defaults, opener, notifications, loop.clock(), "https://web example", {}}};
    broken.startWebSignIn("email");
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(pending());
    EXPECT_TRUE(log.contains("Failed to create authentication URL"));
    ASSERT_EQ(notOpened.size(), 1u);
    EXPECT_TRUE(Text::contains(notOpened[0], "VELKO_WEB_ORIGIN")) << notOpened[0];
}

// A button that changes nothing on screen is no button: with no browser, or no web site set,
// the user is told once per press, with the address to open by hand when there is one.
TEST_F(AuthenticationManagerTest, ASignInPageNoBrowserOpensIsToldWithItsAddress) {
    // The opener still records the address but reports that it could not open it, so the message
    // can carry the address to open by hand.
    opener.opens = false;
    manager.startWebSignIn("google");
    ASSERT_EQ(opener.opened.size(), 1u);
    ASSERT_EQ(notOpened.size(), 1u);
    EXPECT_TRUE(Text::contains(notOpened[0], "No browser could open the sign-in page"));
    EXPECT_TRUE(Text::contains(notOpened[0], opener.opened[0])) << notOpened[0];

    // With the origin left at its unset value, no open is even tried, so the count stays at 1 and
    // the message names the variable instead.
    AuthenticationManager unset{{*state,
                                 defaults,
                                 opener,
                                 notifications,
                                 loop.clock(),
                                 std::string(Endpoints::unsetWebOrigin),
                                 {}}};
    unset.startWebSignIn("email");
    EXPECT_EQ(opener.opened.size(), 1u) << "an address that never resolves is not opened";
    ASSERT_EQ(notOpened.size(), 2u);
    EXPECT_TRUE(Text::contains(notOpened[1], "VELKO_WEB_ORIGIN")) << notOpened[1];

    // With a working browser again, the press adds no message.
    opener.opens = true;
    manager.startWebSignIn("email");
    EXPECT_EQ(notOpened.size(), 2u);
}

// Every callback below is checked against the pending id "P" (when one is pending).
TEST_F(AuthenticationManagerTest, OnlyACallbackEchoingThePendingIdExactlySignsIn) {
    // The same id in upper and lower case; matching is case-sensitive, so only the upper-case echo
    // signs in.
    const std::string id = "5B2C8E0A-1F44-4C3B-9D7E-0A1B2C3D4E5F";
    const std::string lower = "5b2c8e0a-1f44-4c3b-9d7e-0a1b2c3d4e5f";
    const std::string user = "&token=tok-1&user_id=u-9&email=ana%40example.com";
    struct Case {
        const char* what;
        bool pendingStored;
        std::string url;
        std::string error;  // empty: signed in
    };
    // Reading the cases: a missing, empty or differently cased id is refused as "Invalid session",
    // as is any id when nothing is pending. A site error is percent-decoded and shown as given. A
    // missing e-mail or an empty token is "Authentication failed", and a bare trailing "&token"
    // also empties the token parsed earlier. A bad escape, invalid UTF-8, an escaped CR LF or a
    // raw space is "Invalid callback URL". A token of exactly 8192 characters passes and one of
    // 8193 fails.
    const std::vector<Case> cases{
        {"matching id", true, "tavrin://auth?session=" + id + user, ""},
        {"no id, nothing pending", false, "tavrin://auth?x=1" + user, "Invalid session"},
        {"no id, a sign-in pending", true, "tavrin://auth?x=1" + user, "Invalid session"},
        {"id in other letter case", true, "tavrin://auth?session=" + lower + user,
         "Invalid session"},
        {"an id, nothing pending", false, "tavrin://auth?session=" + id + user, "Invalid session"},
        {"empty id, nothing pending", false, "tavrin://auth?session=" + user, "Invalid session"},
        {"error from the site", true,
         "tavrin://auth?session=" + id + "&error=Access%20denied%20%3Cb%3E", "Access denied <b>"},
        {"no e-mail, no error", true, "tavrin://auth?session=" + id + "&token=t&user_id=u",
         "Authentication failed"},
        {"empty token", true, "tavrin://auth?session=" + id + "&token=&user_id=u&email=e",
         "Authentication failed"},
        {"token removed by a bare item", true, "tavrin://auth?session=" + id + user + "&token",
         "Authentication failed"},
        {"bad escape", true, "tavrin://auth?session=" + id + user + "&name=%zz",
         "Invalid callback URL"},
        {"bad UTF-8", true, "tavrin://auth?session=" + id + user + "&name=Ana%C3%28",
         "Invalid callback URL"},
        {"line break in the token", true,
         "tavrin://auth?session=" + id + "&token=a%0D%0AX-Evil:1&user_id=u&email=e",
         "Invalid callback URL"},
        {"a space", true, "tavrin://auth?session=" + id + " " + user, "Invalid callback URL"},
        {"a token of 8 KB", true,
         "tavrin://auth?session=" + id + "&token=" + std::string(8192, 't') +
             "&user_id=u-9&email=ana%40example.com",
         ""},
        {"a token over 8 KB", true,
         "tavrin://auth?session=" + id + "&token=" + std::string(8193, 't') +
             "&user_id=u-9&email=ana%40example.com",
         "Invalid callback URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts signed out with fresh counters and the pending id set or removed as the
        // case asks.
        state->signOut();
        signInPosts = 0;
        refused.clear();
        if (c.pendingStored) {
            defaults.set(AuthenticationManager::pendingSessionKey, id);
        } else {
            defaults.remove(AuthenticationManager::pendingSessionKey);
        }
        manager.handleAuthCallback(c.url);

        // Success uses up the pending id; e-mail is the provider when none is given, and the name
        // stays absent.
        if (c.error.empty()) {
            ASSERT_TRUE(current().isAuthenticated());
            EXPECT_EQ(current().user()->id, "u-9");
            EXPECT_EQ(current().user()->email, "ana@example.com");
            EXPECT_EQ(current().user()->provider, User::AuthProvider::email);
            EXPECT_FALSE(current().user()->name);
            EXPECT_FALSE(pending());  // used up
            EXPECT_EQ(signInPosts, 1);
        } else {
            EXPECT_EQ(current().kind(), Kind::unauthenticated);
            EXPECT_EQ(refused, std::vector<std::string>{c.error});
            EXPECT_EQ(pending().has_value(), c.pendingStored);  // a failure keeps it
            EXPECT_EQ(signInPosts, 0);
            EXPECT_FALSE(defaults.contains(AuthenticationStateManager::userDefaultsKey));
        }
    }
}

// Only the exact lower-case "google" gives the google provider; other values fall back to e-mail.
// Names are percent-decoded with "+" read as a space and "%2B" as a plus. An empty name stays an
// empty string rather than absent. createdAt comes from the virtual clock's wall time.
TEST_F(AuthenticationManagerTest, TheCallbackBuildsTheUserFromItsFields) {
    struct Case {
        std::string extra;
        User::AuthProvider provider;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases{
        {"&provider=google&name=Ana%20Li%C3%B1%C3%A1n", User::AuthProvider::google, "Ana Liñán"},
        {"&provider=Google&name=", User::AuthProvider::email, ""},
        {"&provider=github&name=Bob+Closer", User::AuthProvider::email, "Bob Closer"},
        {"&name=a%2Bb", User::AuthProvider::email, "a+b"},
    };
    for (const auto& c : cases) {
        // A new sign-in per case, since each successful callback uses up the pending id.
        manager.startWebSignIn("google");
        manager.handleAuthCallback(
            "tavrin://auth?token=t1&user_id=u&email=e&session=" + *pending() + c.extra);
        ASSERT_TRUE(current().isAuthenticated()) << c.extra;
        EXPECT_EQ(current().user()->provider, c.provider);
        EXPECT_EQ(current().user()->name, c.name);
        EXPECT_EQ(current().user()->createdAt, loop.clock().wallNow());
    }
}

TEST_F(AuthenticationManagerTest, ACallbackCannotBeReplayedAndANewerSignInVoidsTheOlderOne) {
    manager.startWebSignIn("email");
    const std::string first = "tavrin://auth?session=" + *pending() + "&token=t&user_id=u&email=e";
    manager.handleAuthCallback(first);
    ASSERT_TRUE(current().isAuthenticated());
    // The first success used up the pending id, so the same link is refused on replay and posts no
    // second sign-in.
    manager.handleAuthCallback(first);
    EXPECT_EQ(refused, std::vector<std::string>{"Invalid session"});
    EXPECT_EQ(signInPosts, 1);

    manager.startWebSignIn("email");
    const std::string older = "tavrin://auth?session=" + *pending() + "&token=t&user_id=u&email=e";
    // The newer press replaces the pending id, so the older link no longer matches.
    manager.startWebSignIn("google");
    manager.handleAuthCallback(older);
    EXPECT_EQ(refused, (std::vector<std::string>{"Invalid session", "Invalid session"}));
}

// A stray link while someone is signed in is only shown: the session, the user that scopes every
// record and the account-status poll all carry on.
TEST_F(AuthenticationManagerTest, ARefusedLinkWhileSignedInLeavesTheSessionRunning) {
    manager.startWebSignIn("email");
    const std::string link = "tavrin://auth?session=" + *pending() + "&token=t&user_id=u&email=e";
    manager.handleAuthCallback(link);
    ASSERT_TRUE(current().isAuthenticated());
    // Waits for the first status check so that 1 is the baseline for the poll check below.
    loop.runUntil([&] { return requestsTo("/api/user/account-status") == 1; });
    std::vector<std::string> states;
    // dropFirst skips the state current at subscription, so any entry would be a change caused by
    // the stray links.
    auto recording = state->authState().stream().dropFirst().subscribe(
        [&](const AuthenticationState& s) { states.push_back(s.description()); });

    manager.startWebSignIn("google");  // a newer sign-in voids the link below
    // Three strays: the link voided by the newer press, an error for the current pending id, and a
    // bad escape. Each is refused with its own message.
    for (const auto& stray : {link, "tavrin://auth?session=" + *pending() + "&error=Denied",
                              std::string("tavrin://auth?session=%zz")}) {
        manager.handleAuthCallback(stray);
    }

    EXPECT_EQ(refused,
              (std::vector<std::string>{"Invalid session", "Denied", "Invalid callback URL"}));
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(current().isAuthenticated());
    EXPECT_EQ(currentUser.currentUser()->id, "u");
    // One more interval brings a second status check, which shows the poll was never stopped.
    loop.advance(AuthenticationStateManager::accountStatusCheckInterval);
    EXPECT_TRUE(loop.runUntil([&] { return requestsTo("/api/user/account-status") == 2; }));
}

TEST_F(AuthenticationManagerTest, OpenedUrlsReachTheCallbackOnlyForSchemeTavrinAndHostAuth) {
    std::vector<std::string> seen;
    auto recording = state->authState().stream().dropFirst().subscribe(
        [&](const AuthenticationState& s) { seen.push_back(s.description()); });
    manager.startWebSignIn("email");
    const std::string query = "?session=" + *pending() + "&token=t&user_id=u&email=e";
    // Only a lower-case tavrin scheme with a lower-case auth host reaches the callback. The other
    // forms are dropped without a message. "session=other" reaches it and is refused, and the last
    // link signs in, so one state and one refusal result.
    manager.openURLs({"tavrin://login" + query, "TAVRIN://auth" + query, "tavrin://AUTH" + query,
                      "https://auth" + query, "not a url", "tavrin://auth?session=other",
                      "tavrin://auth" + query});
    EXPECT_EQ(seen, std::vector<std::string>{"authenticated(e)"});
    EXPECT_EQ(refused, std::vector<std::string>{"Invalid session"});
}

TEST_F(AuthenticationManagerTest, SignOutEndsTheSessionThenClosesTheInterfaceAndAnnouncesIt) {
    manager.startWebSignIn("email");
    manager.handleAuthCallback("tavrin://auth?session=" + *pending() +
                               "&token=t&user_id=u&email=e");
    audio.manuallyStarted = true;
    audio.engineRunning = true;
    std::string stateWhenAnnounced;
    // Records the state at the moment sign-out is announced; it is already unauthenticated, so the
    // session ends before the announcement.
    auto observer = notifications.observeDirect(AccountNotifications::userDidSignOut, [&] {
        stateWhenAnnounced = current().description();
    });

    manager.signOut();
    EXPECT_EQ(stateWhenAnnounced, "unauthenticated");
    EXPECT_EQ(overlay.hidden, 1);
    EXPECT_EQ(windows.closed, std::vector<std::string>{"Settings"});
    EXPECT_EQ(audio.stops, 1);
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(web.hasAuthToken());
}

TEST_F(AuthenticationManagerTest, SignOutStopsTheMicrophoneOnlyWhenListenStartedItAndItRuns) {
    // Each pair lacks one of the two conditions, so the microphone is never stopped. Every
    // sign-out still hides the overlay, even with nobody signed in, giving 3.
    for (const auto& [started, running] : {std::pair{true, false}, {false, true}, {false, false}}) {
        audio.manuallyStarted = started;
        audio.engineRunning = running;
        manager.signOut();
    }
    EXPECT_EQ(audio.stops, 0);
    EXPECT_EQ(overlay.hidden, 3);
}

}  // namespace
}  // namespace velko
