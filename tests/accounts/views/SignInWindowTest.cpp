/*
 * Tests the sign-in window and its helpers: ScreenGeometry's conversion between top-left and
 * bottom-left coordinates and its clamping to a visible area, the controller's fixed size and
 * placement rule, and the URLs its buttons open. It also covers the plain-text labels and alerts,
 * and how SignInWindows, SignInGate and AccountAlerts react to account state. The fixture wires
 * one AuthenticationManager to a recording opener and one Alerts presenter. Tests change the state
 * and then run the ManualMainLoop until idle, because the window's reactions arrive on a later
 * turn of the loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <cstdlib>

#include "accounts/AccountsFixture.h"
#include "accounts/AuthenticationManager.h"
#include "accounts/SignInGate.h"
#include "accounts/views/AccountAlerts.h"
#include "accounts/views/AuthenticationView.h"
#include "accounts/views/AuthenticationWindowController.h"
#include "accounts/views/FeatureRow.h"
#include "accounts/views/QtApplicationWindows.h"
#include "accounts/views/SignInWindows.h"
#include "support/qt/QtTestApplication.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::CannedResponse;

TEST(ScreenGeometry, TheSignInPlacementOnTheWorkedScreenStaysOnTheScreen) {
    // A 1440 x 900 screen whose visible frame, bottom-left based, is 1440 x 875 at (0, 25).
    const ScreenGeometry screen(QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875));
    // The bottom-left y is the screen height less the visible frame's top-left bottom edge: 900 -
    // (0 + 875) = 25.
    EXPECT_EQ(screen.visibleFrameBottomLeft(), QRectF(0, 25, 1440, 875));
    const QSizeF window(520, 680);
    const QPointF origin = AuthenticationWindowController::placementBottomLeft(
        screen.visibleFrameBottomLeft(), window);
    EXPECT_EQ(origin, QPointF(205, 287.5));  // 720 - 260 - 255, 25 + 262.5
    // Taken literally its top would be 67.5 above the screen: it is kept on the visible frame.
    EXPECT_EQ(screen.toTopLeft(QRectF(origin, window)), QRectF(205, -67.5, 520, 680));
    // The -67.5 top is clamped to the visible frame, so y becomes 0 while x stays at 205.
    EXPECT_EQ(AuthenticationWindowController::placedTopLeft(screen, window), QPointF(205, 0));

    // Where the window fits, the rule holds exactly.
    const ScreenGeometry large(QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080));
    // With the same arithmetic on a 1920-wide screen, x is 960 - 260 - 255 = 445; here the frame
    // fits, so nothing is clamped.
    EXPECT_EQ(AuthenticationWindowController::placedTopLeft(large, window), QPointF(445, 76));
}

TEST(ScreenGeometry, ConvertsBothWaysOnAScreenAwayFromTheOrigin) {
    const ScreenGeometry screen(QRectF(1920, 200, 1280, 800), QRectF(1920, 232, 1280, 768));
    const QRectF topLeft(2000, 300, 100, 50);
    // Coordinates are taken relative to the screen's own origin: x is 2000 - 1920 = 80, and y is
    // (200 + 800) - (300 + 50) = 650.
    EXPECT_EQ(screen.toBottomLeft(topLeft), QRectF(80, 650, 100, 50));
    EXPECT_EQ(screen.toTopLeft(screen.toBottomLeft(topLeft)), topLeft);
    // The visible frame reaches the screen's bottom edge, so its bottom-left y is 1000 - (232 +
    // 768) = 0.
    EXPECT_EQ(screen.visibleFrameBottomLeft(), QRectF(0, 0, 1280, 768));
}

TEST(ScreenGeometry, KeepsFramesInsideAndTheTopLeftOfLargerOnes) {
    const QRectF area(0, 30, 800, 570);
    struct Case {
        QRectF frame;
        QPointF expected;
    };
    // The area spans x 0 to 800 and y 30 to 600. Off the bottom, 500 + 200 > 600 moves y to 400;
    // off the right, 700 + 200 > 800 moves x to 600. A frame larger than the area is pinned to the
    // area's top-left corner.
    const std::vector<Case> cases{
        {{100, 100, 200, 200}, {100, 100}},  // inside already
        {{-50, 500, 200, 200}, {0, 400}},    // off the left and the bottom
        {{700, 0, 200, 200}, {600, 30}},     // off the right and the top
        {{-10, -10, 900, 700}, {0, 30}},     // larger than the area
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScreenGeometry::keptInside(c.frame, area).topLeft(), c.expected);
        // Clamping only moves a frame and never resizes it, even when the frame is larger than the
        // area.
        EXPECT_EQ(ScreenGeometry::keptInside(c.frame, area).size(), c.frame.size());
    }
}

class SignInWindowTest : public test::AccountsFixture {
protected:
    // A QApplication must exist before any widget is built, so it is made once for the whole
    // suite.
    static void SetUpTestSuite() { test::ensureQtApplication(); }

    // Drains any work the fixture queued on the loop, so each test starts from an idle loop.
    SignInWindowTest() { loop.runUntilIdle(); }

    // Bundles references to the fixture's members, so each controller or window set built from it
    // must not outlive the fixture.
    SignInServices services() { return {*state, manager, opener, notifications, loop, presenter}; }

    template <class T>
    static T* child(QWidget& window, const char* name) {
        return window.findChild<T*>(name);
    }
    // Counts only visible boxes, because a message box can stay a child of the window after it is
    // hidden.
    static std::vector<QMessageBox*> alerts(QWidget& window) {
        std::vector<QMessageBox*> visible;
        for (auto* box : window.findChildren<QMessageBox*>()) {
            if (box->isVisible()) visible.push_back(box);
        }
        return visible;
    }

    test::RecordingOpener opener;
    Alerts presenter;
    AuthenticationManager manager{{makeStateManager(),
                                   defaults,
                                   opener,
                                   notifications,
                                   loop.clock(),
                                   "https://web.example",
                                   {}}};
};

TEST_F(SignInWindowTest, TheWindowIsFixedInSizeAndPlacedByTheRuleOnTheScreen) {
    AuthenticationWindowController controller(services());
    QWidget& window = controller.window();
    controller.show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Velko Authentication");
    // Equal minimum and maximum sizes fix the window at 520 x 680.
    EXPECT_EQ(window.minimumSize(), QSize(520, 680));
    EXPECT_EQ(window.maximumSize(), QSize(520, 680));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    const auto screen = ScreenGeometry::primary();
    ASSERT_TRUE(screen);
    // The rule is applied to the frame size, which includes the window decorations, and its result
    // is compared with the window's actual position.
    EXPECT_EQ(QPointF(window.pos()), AuthenticationWindowController::placedTopLeft(
                                         *screen, QSizeF(window.frameGeometry().size())));
    // The exact pixel position is only asserted on a 1920 x 1080 X11 primary screen, where it must
    // match the large-screen case worked above.
    if (QGuiApplication::primaryScreen()->geometry() == QRect(0, 0, 1920, 1080) &&
        QGuiApplication::platformName() == "xcb") {
        EXPECT_EQ(window.pos(), QPoint(445, 76));  // scripts/test's Xvfb screen, no panels
    }
}

TEST_F(SignInWindowTest, TheButtonsStartTheBrowserSignInAndLearnMoreOpensTheFeaturesPage) {
    AuthenticationWindowController controller(services());
    QWidget& window = controller.window();
    controller.show();
    // Buttons are looked up by object name, so renaming them in the view breaks these lookups.
    auto* google = child<QPushButton>(window, "googleSignInButton");
    auto* email = child<QPushButton>(window, "emailSignInButton");
    auto* learnMore = child<QPushButton>(window, "learnMoreButton");
    ASSERT_TRUE(google && email && learnMore);
    EXPECT_EQ(google->accessibleName(), "Continue with Google");
    EXPECT_EQ(email->accessibleName(), "Log in with email & password");
    // Shown as written: a button's own text would turn "&" into a shortcut marker.
    EXPECT_EQ(child<QLabel>(*email, "caption")->text(), "Log in with email & password");
    EXPECT_EQ(google->height(), 44);

    google->click();
    email->click();
    email->click();
    learnMore->click();
    // Each click opens exactly one URL, so four clicks give four entries in the order clicked.
    ASSERT_EQ(opener.opened.size(), 4u);
    EXPECT_NE(opener.opened[0].find("/login?app=tavrin&method=google&session="), std::string::npos);
    EXPECT_NE(opener.opened[1].find("&method=email&"), std::string::npos);
    EXPECT_NE(opener.opened[1], opener.opened[2]);  // a new pending session each time
    EXPECT_EQ(opener.opened[3], "https://web.example/features");
    // Starting a browser sign-in leaves the window open until the account state reports a
    // signed-in user.
    EXPECT_TRUE(window.isVisible());
}

TEST_F(SignInWindowTest, TheCardShowsItsTextsAsPlainTextAndItsFeaturesAligned) {
    AuthenticationWindowController controller(services());
    QWidget& window = controller.window();
    controller.show();
    std::vector<QString> texts;
    for (auto* label : window.findChildren<QLabel*>()) {
        // Labels showing an image are skipped, because only text labels must be plain text.
        if (label->pixmap().isNull()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            texts.push_back(label->text());
        }
    }
    for (const char* expected :
         {"Welcome to Velko", "Your AI assistant for productivity", "Smart meeting insights",
          "Never lose track of past conversations", "New to Velko?",
          "By signing in, you agree to our Terms of Service and Privacy Policy"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }
    const auto rows = window.findChildren<QWidget*>("featureRow");
    ASSERT_EQ(rows.size(), 3u);
    // All three feature rows start 50 pixels from the window's left edge.
    for (auto* row : rows) EXPECT_EQ(row->mapTo(&window, QPoint()).x(), 50);
}

TEST_F(SignInWindowTest, AnErrorShowsOneAlertWithTheMessageAsPlainText) {
    AuthenticationWindowController controller(services());
    controller.show();
    // The markup in the message must appear literally in the alert, not be rendered as bold.
    state->setError("Access denied <b>now</b>");
    EXPECT_TRUE(alerts(controller.window()).empty());  // delivered on a later turn
    loop.runUntilIdle();

    const auto shown = alerts(controller.window());
    ASSERT_EQ(shown.size(), 1u);
    QMessageBox& alert = *shown.front();
    EXPECT_EQ(alert.text(), "Authentication Error");
    EXPECT_EQ(alert.informativeText(), "Access denied <b>now</b>");
    // The icon is checked by comparing rendered 48 x 48 images, because QMessageBox keeps only a
    // pixmap.
    EXPECT_EQ(alert.iconPixmap().toImage(),
              Alerts::icon(Alerts::Kind::warning).pixmap(48, 48).toImage());
    EXPECT_EQ(alert.standardButtons(), QMessageBox::Ok);
    // Window-modal means the alert blocks only the sign-in window, not the whole application.
    EXPECT_EQ(alert.windowModality(), Qt::WindowModal);
    auto* informative = alert.findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_TRUE(informative);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
}

TEST_F(SignInWindowTest, SigningInClosesTheWindowAndAnnouncesItEachTime) {
    int announced = 0;
    // Observed directly, so the count changes as soon as the notification is posted.
    auto observer = notifications.observeDirect(AccountNotifications::userDidAuthenticate,
                                                [&] { ++announced; });
    AuthenticationWindowController controller(services());
    controller.show();
    // Each signIn yields its own announcement, even while the window is already closed.
    state->signIn(makeUser(), kToken);
    loop.runUntilIdle();
    EXPECT_FALSE(controller.window().isVisible());
    EXPECT_EQ(announced, 1);
    state->signIn(makeUser(), kToken);
    loop.runUntilIdle();
    EXPECT_EQ(announced, 2);
}

TEST_F(SignInWindowTest, AnExpiredSessionBringsTheWindowBackWithItsAlert) {
    SignInWindows windows(services());
    int postSignInRuns = 0;
    // The gate is given a callback that counts runs of the post-sign-in work.
    SignInGate gate(*state, notifications, loop, windows, [&] { ++postSignInRuns; });
    gate.start();
    ASSERT_TRUE(windows.current());

    manager.startWebSignIn("email");
    // The callback carries the session that startWebSignIn stored under pendingSessionKey, so it
    // is accepted; the "stale" session used in a later test is refused.
    manager.handleAuthCallback("tavrin://auth?token=t&user_id=u&email=e&session=" +
                               *defaults.stringValue(AuthenticationManager::pendingSessionKey));
    loop.runUntilIdle();
    EXPECT_EQ(postSignInRuns, 1);
    EXPECT_FALSE(windows.current());

    // A 401 from the account-status check is treated as an expired session.
    server.enqueue("GET", "/api/user/account-status", CannedResponse::json("{}", 401));
    // Advancing the clock by 300 s lets the account check run, meet the queued 401, and bring a
    // window back.
    loop.advance(300s);
    ASSERT_TRUE(windows.current());
    QWidget& window = windows.current()->window();
    EXPECT_TRUE(window.isVisible());
    const auto shown = alerts(window);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front()->informativeText(), "Your session has expired. Please sign in again.");
}

// A refused link is shown over the sign-in window; with none (signed in) on its own. Either way
// one alert at a time: a newer one replaces the one on screen.
TEST_F(SignInWindowTest, RefusedLinksAndAnUnrememberedSignInAreShownOneAlertAtATime) {
    SignInWindows windows(services());
    AccountAlerts accountAlerts(notifications, loop, windows, presenter);
    windows.showNewSignInWindow();
    QWidget& window = windows.current()->window();

    // "stale" is not the pending session, so the callback is refused with "Invalid session".
    manager.handleAuthCallback("tavrin://auth?session=stale&token=t&user_id=u&email=e");
    loop.runUntilIdle();
    auto shown = alerts(window);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front()->text(), "Authentication Error");
    EXPECT_EQ(shown.front()->informativeText(), "Invalid session");
    EXPECT_EQ(shown.front()->windowModality(), Qt::WindowModal);

    // "%zz" is not a valid percent escape, so the URL itself is rejected.
    manager.handleAuthCallback("tavrin://auth?session=%zz");
    loop.runUntilIdle();
    shown = alerts(window);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front()->informativeText(), "Invalid callback URL");
    // The presenter tracks only the newest box, and there is still exactly one visible, so the
    // earlier alert was replaced.
    EXPECT_EQ(presenter.current(), shown.front());

    windows.closeSignInWindow();
    notifications.post(AccountNotifications::signInNotRemembered,
                       {AuthenticationStateManager::notRememberedMessage});
    loop.runUntilIdle();
    QMessageBox* alone = presenter.current();
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->isVisible());
    // With no sign-in window left, the alert has no parent and shows on its own.
    EXPECT_FALSE(alone->parentWidget());
    EXPECT_EQ(alone->text(), "Sign-in Not Remembered");
    EXPECT_EQ(alone->informativeText(), AuthenticationStateManager::notRememberedMessage);
    EXPECT_EQ(alone->iconPixmap().toImage(),
              Alerts::icon(Alerts::Kind::information).pixmap(48, 48).toImage());
    // Closed here so it does not remain on screen into later tests.
    alone->close();
}

// A short message stays on one line; a long one is wrapped at a readable width rather than at
// the width of the title, and shown whole.
TEST_F(SignInWindowTest, AnAlertIsSizedToItsText) {
    QWidget window;
    window.resize(520, 680);
    window.show();
    const QString shortText = "Invalid session";
    const QString longText = QString(AuthenticationStateManager::notRememberedMessage);
    for (const QString& text : {shortText, longText}) {
        presenter.show(Alerts::Kind::warning, "Authentication Error", text, &window);
        QApplication::processEvents();
        QMessageBox& alert = *presenter.current();
        auto* label = alert.findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_TRUE(label);
        const int textWidth = label->fontMetrics().horizontalAdvance(text);
        // The label is at least as wide as the text, up to 400 pixels: the short text fits on one
        // line and the long one wraps at no less than 400.
        EXPECT_GE(label->width(), std::min(textWidth, 400)) << text.toStdString();
        // A height at least heightForWidth means the wrapped text is shown whole, not cut off.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << text.toStdString();
        EXPECT_LE(alert.width(), 700);
    }
    presenter.current()->close();
}

TEST_F(SignInWindowTest, SignOutClosesTheSettingsWindowsOnly) {
    QWidget settings;
    settings.setWindowTitle("Velko Settings");
    QWidget other;
    other.setWindowTitle("Velko settings notes");
    settings.show();
    other.show();
    QtApplicationWindows windows;
    // The match is case-sensitive: "Velko settings notes" does not contain "Settings" and stays
    // open.
    windows.closeWindowsWithTitleContaining("Settings");
    EXPECT_FALSE(settings.isVisible());
    EXPECT_TRUE(other.isVisible());
}

}  // namespace
}  // namespace velko
