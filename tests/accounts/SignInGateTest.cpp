/*
 * Drives the sign-in gate through a fake window and a manual main loop, checking that the
 * post-sign-in callback runs exactly once per sign-in. The fixture's launch builds the state
 * manager, the authentication manager, the fake window and the gate in that order, then starts the
 * gate. A browser sign-in goes through the manager's start and callback pair and then drains the
 * loop. The fake window posts "UserDidAuthenticate" on a later turn, so the gate goes on only
 * after the loop runs.
 */
#include <gtest/gtest.h>

#include "AccountsFixture.h"
#include "accounts/AuthenticationManager.h"
#include "accounts/SignInGate.h"
#include "support/AccountEvents.h"

namespace velko {
namespace {

// Stands in for the sign-in window: it announces "UserDidAuthenticate" on a later turn whenever
// the state becomes authenticated, as the real window does.
class FakeSignInWindows : public SignInWindowPresenter {
public:
    // Holds only references, so the state manager, notification center and loop must outlive the
    // fake.
    FakeSignInWindows(AuthenticationStateManager& state, NotificationCenter& center, MainLoop& loop)
        : state_(state), center_(center), loop_(loop) {}

    void showNewSignInWindow() override {
        ++shown;
        open = true;
        // Assigning replaces any subscription kept from an earlier showing; keeping it in a member
        // keeps it alive after this returns.
        subscription_ = state_.authState().subscribe([this](const AuthenticationState& s) {
            if (!s.isAuthenticated()) return;
            // Posting through the loop rather than straight to the center delays the announcement
            // until the loop next runs.
            loop_.post([this] { center_.post(AccountNotifications::userDidAuthenticate); });
        });
    }
    // Closing only clears the flag; the subscription stays in place.
    void closeSignInWindow() override { open = false; }

    int shown = 0;
    bool open = false;

private:
    AuthenticationStateManager& state_;
    NotificationCenter& center_;
    MainLoop& loop_;
    Subscription subscription_;
};

class SignInGateTest : public test::AccountsFixture {
protected:
    // What the launch does: the state manager (its restore only queued), the observers, the gate.
    void launch() {
        makeStateManager();
        manager = std::make_unique<AuthenticationManager>(AuthenticationManager::Dependencies{
            *state, defaults, opener, notifications, loop.clock(), "https://web.example", {}});
        windows = std::make_unique<FakeSignInWindows>(*state, notifications, loop);
        // The last argument counts post-sign-in runs, which each test compares against the number
        // of sign-ins.
        gate = std::make_unique<SignInGate>(*state, notifications, loop, *windows,
                                            [this] { ++postSignInRuns; });
        gate->start();
    }

    void browserSignIn() {
        manager->startWebSignIn("google");
        // The callback reuses the session id that startWebSignIn stored under the pending key, so
        // it matches the sign-in begun just above; the dereference relies on that value having
        // been stored.
        manager->handleAuthCallback(
            "tavrin://auth?token=t&user_id=u&email=e&session=" +
            *defaults.stringValue(AuthenticationManager::pendingSessionKey));
        // Draining the loop delivers the window's delayed announcement, which is what lets the
        // gate run the post-sign-in steps.
        loop.runUntilIdle();
    }

    test::RecordingOpener opener;
    std::unique_ptr<AuthenticationManager> manager;
    std::unique_ptr<FakeSignInWindows> windows;
    std::unique_ptr<SignInGate> gate;
    int postSignInRuns = 0;
};

TEST_F(SignInGateTest, ABrowserSignInRunsThePostSignInStepsOnce) {
    launch();
    EXPECT_TRUE(log.contains("User not authenticated. Showing authentication window."));
    EXPECT_EQ(windows->shown, 1);

    browserSignIn();  // "UserDidSignIn", then "UserDidAuthenticate" from the window
    EXPECT_EQ(postSignInRuns, 1);
    EXPECT_FALSE(windows->open);
    EXPECT_EQ(log.count("User authenticated successfully. Continuing app launch..."), 1u);
}

TEST_F(SignInGateTest,
       EachWayOfLosingTheSessionBringsTheWindowBackAndTheNextSignInRunsTheStepsAgain) {
    launch();
    browserSignIn();
    for (const char* lost : {"UserDidSignOut", "SessionExpired", "AccountWasDeleted"}) {
        SCOPED_TRACE(lost);
        const int shownBefore = windows->shown;
        const int runsBefore = postSignInRuns;
        // Each way of ending the account is posted as a notification and drained; the window must
        // reopen before the next sign-in.
        test::postAccountEnded(notifications, lost);
        loop.runUntilIdle();
        EXPECT_EQ(windows->shown, shownBefore + 1);
        EXPECT_TRUE(log.contains("User signed out. Showing authentication window..."));
        browserSignIn();
        EXPECT_EQ(postSignInRuns, runsBefore + 1);
    }
}

TEST_F(SignInGateTest, ARestoredSessionPassesTheGateThroughTheWindowOnce) {
    storeSession(*makeUser().toJson(), kToken);
    launch();
    // launch only queued the restore, so when the gate starts the state still reads as signed out.
    EXPECT_EQ(windows->shown, 1);  // the gate cannot see the session yet
    loop.runUntilIdle();
    EXPECT_EQ(postSignInRuns, 1);
    EXPECT_FALSE(windows->open);
    EXPECT_TRUE(log.contains("User authenticated successfully. Continuing app launch..."));

    // A gate that finds someone signed in goes on at once, without a window.
    SignInGate later(*state, notifications, loop, *windows, [this] { ++postSignInRuns; });
    later.start();
    EXPECT_TRUE(log.contains("User already authenticated. Proceeding with normal startup."));
    // The callback runs a second time, from the new gate, while the window count stays at one.
    EXPECT_EQ(postSignInRuns, 2);
    EXPECT_EQ(windows->shown, 1);
}

}  // namespace
}  // namespace velko
