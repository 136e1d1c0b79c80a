/*
 * Tests the permission prompt card and the welcome card inside a frameless overlay window, with a
 * PermissionSetupCoordinator driven by the fixture's fake devices, manual loop and log. Each test
 * sets device states, then starts or nudges the coordinator. It drains the manual loop with
 * runUntilIdle, then pumps Qt events with settleQt so that visibility and layout have caught up
 * before any check. Buttons are found by object name and compared by accessible name. The tests
 * that click or activate through the screen skip unless the platform is xcb. The last tests drive
 * QtApplicationControl's activation and relaunch directly.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "permissions/PermissionsFixture.h"
#include "permissions/views/PermissionPromptCard.h"
#include "permissions/views/PermissionSymbols.h"
#include "permissions/views/QtApplicationControl.h"
#include "platform/ApplicationNotifications.h"
#include "platform/qt/ApplicationActivityNotifier.h"
#include "support/qt/QtTestApplication.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using Status = CaptureAuthorizationStatus;

// Pumps events for a span of wall-clock time rather than once, because showing, hiding and
// relayout can post further events. The 5 ms sleep keeps the loop from spinning, so the default
// 100 ms gives roughly 20 rounds.
void settleQt(std::chrono::milliseconds duration = 100ms) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
}

// The overlay as the cards see it: a frameless, translucent window holding the permission card
// above the welcome card.
class PermissionCardTest : public test::PermissionsFixture {
protected:
    // A QApplication must exist before any widget is built, so it is ensured once per suite, ahead
    // of every fixture constructor.
    static void SetUpTestSuite() { test::ensureQtApplication(); }

    // Lays the two cards out in one fixed-size column, permission card above welcome card, each
    // centred horizontally.
    PermissionCardTest() {
        window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
        window.setAttribute(Qt::WA_TranslucentBackground);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(20);
        // SetFixedSize makes the window take its layout's size hint, so each card keeps its own
        // width instead of being stretched; the width checks depend on this.
        column->setSizeConstraint(QLayout::SetFixedSize);
        // The card is handed the coordinator so that its content follows the walk. Both cards are
        // children of window, which deletes them.
        card = new PermissionPromptCard(coordinator, &window);
        column->addWidget(card, 0, Qt::AlignHCenter);
        welcome = new WelcomeMessageCard(&window);
        column->addWidget(welcome, 0, Qt::AlignHCenter);
        window.move(100, 100);
        // Children only report isVisible once their top-level window is shown, so every visibility
        // check relies on this.
        window.show();
    }

    // The camera's card, as the walk shows it with accessibility and the screen granted.
    void showCameraCard() {
        devices.camera = Status::denied;
        // The coordinator's work is queued on the fixture's manual loop, so the loop must be
        // drained before Qt is settled; otherwise the card has nothing new to show.
        coordinator.startSequentialPermissionFlow([](bool) {});
        loop.runUntilIdle();
        settleQt();
    }

    // Searches all descendants of window by objectName and yields null when no widget has that
    // name, so callers that dereference the result depend on the name existing.
    template <class T>
    T* child(const char* name) {
        return window.findChild<T*>(name);
    }
    // Names come out in the fixed order proceed, settings, retry, not in layout order. Missing or
    // hidden buttons are skipped, so the list holds only what the user can press.
    std::vector<std::string> visibleButtons() {
        std::vector<std::string> names;
        for (const char* name : {"proceedButton", "settingsButton", "retryButton"}) {
            auto* button = child<QPushButton>(name);
            if (button && button->isVisible())
                names.push_back(button->accessibleName().toStdString());
        }
        return names;
    }

    // Built from the fixture's services. Members are destroyed in reverse order, so window and its
    // cards go before the coordinator they reference.
    PermissionSetupCoordinator coordinator{{permissions, errors, overlay, notifications, loop}};
    QWidget window;
    PermissionPromptCard* card = nullptr;
    WelcomeMessageCard* welcome = nullptr;
};

TEST_F(PermissionCardTest, TheCardShowsOnlyWhileTheWalkShowsAPermission) {
    // Before any walk starts, only the welcome card is shown.
    settleQt();
    EXPECT_FALSE(card->isVisible());
    EXPECT_TRUE(welcome->isVisible());
    showCameraCard();
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->width(), 460);
    EXPECT_EQ(welcome->width(), 480);
    EXPECT_EQ(child<QLabel>("permissionTitle")->text(), "Velko Setup: Camera (Optional)");
    auto* message = child<QLabel>("permissionMessage");
    // Plain text means the prompt is never parsed as markup; the label must match the
    // coordinator's message exactly.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(message->text().toStdString(), coordinator.promptMessage().get());
    EXPECT_EQ(visibleButtons(), std::vector<std::string>{"Proceed to Grant Access"});

    // Granting the camera and checking again ends the camera step, and with it the card.
    devices.camera = Status::authorized;
    coordinator.checkAgain();  // found on the way: the card goes
    loop.runUntilIdle();
    settleQt();
    EXPECT_FALSE(card->isVisible());
}

TEST_F(PermissionCardTest, ARefusalSwapsProceedForSettingsAboveCheckAgain) {
    showCameraCard();
    // A refusal from the fake devices is expected here, so Proceed is replaced by the settings and
    // retry buttons.
    child<QPushButton>("proceedButton")->click();
    loop.runUntilIdle();
    settleQt();
    EXPECT_TRUE(log.contains("WelcomeOverlayView: 'Proceed to Grant Access' button tapped."));
    EXPECT_EQ(visibleButtons(), (std::vector<std::string>{"Open System Settings",
                                                          "I've Changed Settings, Check Again"}));
    auto* settingsButton = child<QPushButton>("settingsButton");
    auto* retry = child<QPushButton>("retryButton");
    // Both positions are mapped into card coordinates, so the check does not depend on where the
    // window sits. Their difference being the settings button's height plus 12 means a 12-pixel
    // gap separates the two.
    EXPECT_LT(settingsButton->mapTo(card, QPoint()).y(), retry->mapTo(card, QPoint()).y());
    EXPECT_EQ(retry->mapTo(card, QPoint()).y() - settingsButton->mapTo(card, QPoint()).y(),
              settingsButton->height() + 12);
    EXPECT_EQ(settingsButton->width(), 420);

    // Retrying while the camera is still denied only logs the refusal; the buttons stay as they
    // were.
    retry->click();
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("WelcomeOverlayView: 'Check Again' button tapped."));
    EXPECT_TRUE(log.contains("camera is still not granted after 'Check Again'."));
    settingsButton->click();
    loop.runUntilIdle();
    settleQt();
    EXPECT_TRUE(log.contains("WelcomeOverlayView: 'Open System Settings' button tapped."));
    // No settings pane for a camera: the card now says what to do, in a scroll area.
    auto* scroll = child<QScrollArea>("permissionMessageArea");
    // The area is capped at messageMaxHeight, and a positive scroll maximum shows that the text is
    // taller than the cap.
    EXPECT_EQ(scroll->height(), PermissionPromptCard::messageMaxHeight);
    EXPECT_TRUE(scroll->verticalScrollBar()->maximum() > 0);
    const int cardHeight = card->height();
    coordinator.checkAgain();  // a longer message still: the card does not grow
    loop.runUntilIdle();
    settleQt();
    EXPECT_EQ(card->height(), cardHeight);
}

TEST_F(PermissionCardTest, EveryPermissionHasItsTitleAndSymbol) {
    // Every type needs a non-empty title and a symbol name that PermissionSymbols can render at 18
    // pixels.
    for (PermissionType type : allPermissionTypes) {
        EXPECT_FALSE(PermissionPromptCard::title(type).empty());
        EXPECT_FALSE(PermissionSymbols::pixmap(PermissionPromptCard::icon(type), Qt::blue, 18)
                         .toImage()
                         .isNull());
    }
    EXPECT_EQ(PermissionPromptCard::title(PermissionType::screenRecording), "Screen Access");
    EXPECT_EQ(PermissionPromptCard::icon(PermissionType::camera), "video.slash.fill");
}

// A real click through the X server (XTest, as xdotool sends it) reaches the card's button.
TEST_F(PermissionCardTest, TheWelcomeCardNamesItsKeysAsTheDesktopDoes) {
    // Only the end of the welcome text is checked, so the wording before the key hint can change
    // freely.
    EXPECT_TRUE(child<QLabel>("welcomeText")
                    ->text()
                    .endsWith("Press Super+Enter or Super+Shift+Enter when you need help!"));
}

TEST_F(PermissionCardTest, AClickOnTheScreenProceeds) {
    // clickOnScreen sends its click through a real X display, which other Qt platforms lack.
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the Xvfb screen";
    // With input withheld, accessibility is the step the walk shows first, as the log check below
    // confirms.
    devices.input = false;
    coordinator.startSequentialPermissionFlow([](bool) {});
    loop.runUntilIdle();
    // The longer settle gives the X server time to map the window before the synthetic click needs
    // it.
    settleQt(300ms);
    auto* proceed = child<QPushButton>("proceedButton");
    ASSERT_TRUE(proceed->isVisible());
    ASSERT_TRUE(test::clickOnScreen(*proceed));
    // The click reaches the app asynchronously through the X server, so the log is polled for up
    // to 3 s. Only then is the manual loop drained.
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (!log.contains("button tapped") && std::chrono::steady_clock::now() < end) settleQt(20ms);
    loop.runUntilIdle();
    settleQt();
    EXPECT_TRUE(log.contains("PermissionSetupCoordinator: User proceeded with accessibility."));
    EXPECT_EQ(visibleButtons(), (std::vector<std::string>{"Open System Settings",
                                                          "I've Changed Settings, Check Again"}));
    // Optional screenshot of the whole root window, taken with ImageMagick's import when the
    // environment names a directory; a non-zero exit fails the test.
    if (const char* shots = std::getenv("VELKO_SCREENSHOT_DIR")) {
        const std::string shot = "import -window root " + std::string(shots) + "/cards.png";
        EXPECT_EQ(std::system(shot.c_str()), 0);
    }
}

// Coming back to Velko (one of its windows takes the focus) is what tells the walk that the user
// may have changed a setting.
TEST_F(PermissionCardTest, BecomingActiveIsAnnouncedOnTheBus) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the Xvfb screen";
    ApplicationActivityNotifier notifier(notifications);
    int announced = 0;
    auto counter = notifications.observeDirect(applicationDidBecomeActiveNotification,
                                               [&announced] { ++announced; });
    settleQt();
    // An app that is already active has no change of state to announce, so the test only means
    // something when it starts inactive.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
        GTEST_SKIP() << "already active: run it in a process of its own, as ctest does";
    }
    QtApplicationControl qtApplication;
    qtApplication.activate();
    // Activation is reported through the window system asynchronously, so the count is polled for
    // up to 3 s.
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (announced == 0 && std::chrono::steady_clock::now() < end) settleQt(20ms);
    EXPECT_GE(announced, 1);
}

TEST_F(PermissionCardTest, ARelaunchQuitsTheLoopAndKeepsThePolicy) {
    QtApplicationControl qtApplication;
    qtApplication.setActivationPolicy(ActivationPolicy::regular);
    EXPECT_EQ(qtApplication.activationPolicy(), ActivationPolicy::regular);
    qtApplication.relaunchIfRequested();  // none asked for: returns at once
    bool quit = false;
    // Connected before exec so that the quit is seen while the loop is running.
    const auto watch =
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&quit] { quit = true; });
    // Queued, so terminateAndRelaunch runs inside exec's event loop. exec only returns once that
    // loop quits, so reaching the checks already implies it quit.
    QMetaObject::invokeMethod(
        qApp, [&qtApplication] { qtApplication.terminateAndRelaunch(); }, Qt::QueuedConnection);
    QApplication::exec();
    // The lambda captures a local by reference and qApp outlives this test, so the connection must
    // not survive it.
    QObject::disconnect(watch);
    EXPECT_TRUE(qtApplication.relaunchRequested());
    EXPECT_TRUE(quit);
}

}  // namespace
}  // namespace velko
