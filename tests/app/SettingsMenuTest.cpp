/*
 * Tests drive the settings menu view two ways: built directly from the fixture's dependencies, or
 * inside its real panel, which the overlay window manager fills through the content maker
 * installed in the constructor. Opening and closing go through toggleMenu, which advances the
 * virtual main loop past the fade and then lets Qt process events, so each check sees a settled
 * window. The cases cover how stored values map onto the three switches, that building writes
 * nothing, that clicks write back and apply the choice, which values are read again when the panel
 * returns, the account row, and the callbacks behind the three buttons.
 */
#include <gtest/gtest.h>
#include "platform/Json.h"

#include <QApplication>
#include <QScreen>
#include <cstdlib>

#include "app/RegisteredDefaults.h"
#include "app/SettingsWindows.h"
#include "app/views/SettingsWindowOwner.h"
#include "core/ErrorManager.h"
#include "overlay/OverlayWindowManager.h"
#include "overlay/views/PanelWindow.h"
#include "overlay/views/QtOverlayPanels.h"
#include "overlay/views/ScreenCaptureChoice.h"
#include "overlay/views/SettingsMenuView.h"
#include "platform/MemoryKeychain.h"
#include "support/TestEnvironment.h"
#include "support/qt/QtTestApplication.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::processQtEventsFor;
using test::processQtEventsUntil;
using Json = UserDefaults::Json;

// The one signed-in user the account tests use; only its address is checked, against the account
// row.
User menuUser() {
    return User{"u-menu-1", "mia@example.com", std::nullopt, User::AuthProvider::email, {}};
}

// The settings menu in its real panel, opened and closed by the real window manager over a
// private settings file; time is virtual, the X server real.
class SettingsMenuTest : public ::testing::Test {
protected:
    // Qt widgets need an application object before any is built, so one is ensured once for the
    // whole suite.
    static void SetUpTestSuite() { test::ensureQtApplication(); }

    SettingsMenuTest() {
        panels.setContentMaker([this](PanelKind kind) -> std::unique_ptr<QWidget> {
            // The content maker fills only the settings-menu kind and returns nullptr for any
            // other. Each call builds a new view from the fixture's current dependencies.
            if (kind != PanelKind::settingsMenu) return nullptr;
            return std::make_unique<SettingsMenuView>(menuDependencies());
        });
    }
    ~SettingsMenuTest() override {
        // The destructor body runs before the members are destroyed, so every window is hidden,
        // and its fade is let run out on the loop and in Qt, while the manager and panels still
        // exist.
        manager.hideAllWindows();
        env.loop.advance(1s);
        processQtEventsFor(50ms);
    }

    SettingsMenuView::Dependencies menuDependencies() {
        // The sign-out and quit callbacks only count their calls, so tests can check that each ran
        // exactly once without signing out or ending the process.
        return {env.defaults, manager, authState, [this] { ++signOuts; }, [this] { ++quits; }};
    }
    QWidget* menuWindow() const {
        // Only a PanelWindow has a Qt window to hand back; anything else gives nullptr, which
        // menuShown reads as not shown.
        auto* panel = dynamic_cast<PanelWindow*>(manager.menuOverlayWindow());
        return panel ? panel->window() : nullptr;
    }
    // The toggle waits out the fade on the main loop's clock.
    SettingsMenuView& toggleMenu() {
        manager.toggleMenuOverlay();
        // 300 ms of virtual time covers the fade, and 50 ms of Qt event processing lets the show
        // or hide take effect. The view is then found among the panel's children, which requires
        // that the panel already exists.
        env.loop.advance(std::chrono::milliseconds(300));
        processQtEventsFor(50ms);
        return *menuWindow()->findChild<SettingsMenuView*>();
    }
    bool menuShown() const {
        const QWidget* window = menuWindow();
        return window != nullptr && window->isVisible();
    }

    test::TestEnvironment env;
    ErrorManager errors{env.loop};
    QtOverlayPanels panels;
    // The manager takes the environment, the error manager and the panels, so they are declared
    // above it and are built before it.
    OverlayWindowManager manager{{env.loop, env.notifications, env.defaults, errors, panels}};
    // The menu observes this published state; a test changes the account row by setting it.
    Published<AuthenticationState> authState{AuthenticationState::unauthenticated(), env.loop};
    int signOuts = 0;
    int quits = 0;
};

TEST_F(SettingsMenuTest, TheAIModeIsSmartOnlyForExactlySmart) {
    struct Case {
        std::optional<const char*> stored;
        bool smart;
    };
    // Only the exact lowercase "smart" reads as smart. An absent value, another case, another word
    // or a trailing space all show Fast Mode.
    const Case cases[] = {{std::nullopt, false},
                          {"smart", true},
                          {"Smart", false},
                          {"fast", false},
                          {"smart ", false}};
    for (const Case& c : cases) {
        if (c.stored) {
            env.defaults.set("AIMode", *c.stored);
        } else {
            env.defaults.remove("AIMode");
        }
        SettingsMenuView menu(menuDependencies());
        EXPECT_EQ(menu.aiModeSwitch().isOn(), c.smart) << c.stored.value_or("(none)");
        EXPECT_EQ(menu.aiModeSwitch().label(), c.smart ? "Smart Mode" : "Fast Mode");
        EXPECT_EQ(menu.aiModeSwitch().stateSymbol(),
                  c.smart ? icons::Symbol::brainFill : icons::Symbol::boltFill);
        // Building the menu writes nothing.
        EXPECT_EQ(env.defaults.stringValue("AIMode"),
                  c.stored ? std::optional<std::string>(*c.stored) : std::nullopt);
    }

    // A stored value in another case shows as off, so the first click turns the switch on and
    // writes lowercase "smart"; the second click writes "fast".
    env.defaults.set("AIMode", "SMART");
    SettingsMenuView menu(menuDependencies());
    menu.aiModeSwitch().toggle().click();
    EXPECT_EQ(env.defaults.stringValue("AIMode"), "smart");
    EXPECT_EQ(menu.aiModeSwitch().label(), "Smart Mode");
    EXPECT_EQ(menu.aiModeSwitch().stateColor(), QColor(0x3B, 0x82, 0xF6));
    menu.aiModeSwitch().toggle().click();
    EXPECT_EQ(env.defaults.stringValue("AIMode"), "fast");
}

TEST_F(SettingsMenuTest, AFreshInstallShowsSharingOffInRedAndTheWelcomeMessageOn) {
    // Registered defaults supply values without storing them, so both switches show the registered
    // values while neither key is stored.
    RegisteredDefaults::registerDefaultSettings(env.defaults);
    SettingsMenuView menu(menuDependencies());
    const MenuSwitchRow& sharing = menu.screenSharingSwitch();
    EXPECT_FALSE(sharing.isOn());
    EXPECT_EQ(sharing.stateSymbol(), icons::Symbol::eyeSlash);
    EXPECT_EQ(sharing.stateColor(), QColor(0xDC, 0x26, 0x26));
    EXPECT_EQ(sharing.label(), "Visible During Screen Sharing");
    EXPECT_TRUE(menu.welcomeMessageSwitch().isOn());
    EXPECT_EQ(menu.welcomeMessageSwitch().stateSymbol(), icons::Symbol::messageFill);
    EXPECT_EQ(menu.welcomeMessageSwitch().stateColor(), QColor(0x10, 0xB9, 0x81));
    EXPECT_FALSE(env.defaults.hasStoredValue("ShowWelcomeMessage"));

    // The click stores false under the welcome key only; the sharing key stays unstored.
    menu.welcomeMessageSwitch().toggle().click();
    EXPECT_EQ(env.defaults.value("ShowWelcomeMessage"), Json(false));
    EXPECT_EQ(menu.welcomeMessageSwitch().stateSymbol(), icons::Symbol::message);
    EXPECT_FALSE(env.defaults.hasStoredValue("VisibleDuringScreenSharing"));
}

// The choice reaches every panel that exists and the settings window.
TEST_F(SettingsMenuTest, TheSharingSwitchStoresTheChoiceAndAppliesItEverywhere) {
    MemoryKeychain keychain;
    KeychainManager keys(keychain);
    // A settings window opened beside the menu shows that the sharing choice also reaches a window
    // the overlay manager does not own.
    SettingsWindowOwner settingsWindow({env.defaults, keys, nullptr, env.loop, env.pool, {}});
    test::showSettingsWindowAside(settingsWindow);
    SettingsMenuView& menu = toggleMenu();
    ASSERT_TRUE(menuShown());
    EXPECT_FALSE(manager.menuOverlayWindow()->visibleInScreenCapture());

    // One click stores true, makes the menu panel visible to screen capture and records the choice
    // on the settings window; the second click reverses all three.
    menu.screenSharingSwitch().toggle().click();
    EXPECT_EQ(env.defaults.value("VisibleDuringScreenSharing"), Json(true));
    EXPECT_TRUE(manager.menuOverlayWindow()->visibleInScreenCapture());
    EXPECT_TRUE(screen_capture_choice::recorded(*settingsWindow.window()));
    EXPECT_EQ(menu.screenSharingSwitch().stateSymbol(), icons::Symbol::eye);

    menu.screenSharingSwitch().toggle().click();
    EXPECT_EQ(env.defaults.value("VisibleDuringScreenSharing"), Json(false));
    EXPECT_FALSE(manager.menuOverlayWindow()->visibleInScreenCapture());
    EXPECT_FALSE(screen_capture_choice::recorded(*settingsWindow.window()));
    // The fixture's destructor hides only the manager's windows, so this window is hidden here.
    settingsWindow.window()->hide();
}

// Only the sharing choice is read again when the menu comes back; the other two keep the
// values read when it was built.
TEST_F(SettingsMenuTest, ComingOnScreenTakesTheStoredSharingChoiceAndAppliesIt) {
    // The panel builds its view once; later toggles show that same view, so this reference stays
    // valid across closing and reopening.
    SettingsMenuView& menu = toggleMenu();
    // Centred by the size its content gives it, taller than the panel's creation size.
    const QWidget* window = menuWindow();
    ASSERT_NE(window, nullptr);
    const QRect frame = window->geometry();
    EXPECT_GT(frame.height(), 200);
    // The centre may differ from the primary screen's centre by at most 2 pixels, measured as
    // horizontal plus vertical distance.
    EXPECT_LE(
        (frame.center() - QGuiApplication::primaryScreen()->geometry().center()).manhattanLength(),
        2);
    toggleMenu();  // closes it after the fade
    EXPECT_FALSE(menuShown());
    // These are stored while the menu is hidden. On reopening only the sharing switch follows its
    // stored value; the other two keep what they read when the view was built.
    env.defaults.set("VisibleDuringScreenSharing", true);
    env.defaults.set("ShowWelcomeMessage", true);
    env.defaults.set("AIMode", "smart");

    // Equal addresses show the reopened panel holds the same view object, not a new one.
    EXPECT_EQ(&toggleMenu(), &menu);
    ASSERT_TRUE(menuShown());
    EXPECT_TRUE(menu.screenSharingSwitch().isOn());
    EXPECT_TRUE(manager.menuOverlayWindow()->visibleInScreenCapture());
    EXPECT_FALSE(menu.welcomeMessageSwitch().isOn());  // nothing was stored when it was built
    EXPECT_FALSE(menu.aiModeSwitch().isOn());
}

TEST_F(SettingsMenuTest, TheAccountRowShowsTheSignedInAddressOnly) {
    SettingsMenuView menu(menuDependencies());
    // Each state other than authenticated, including an error carrying a message, shows the same
    // placeholder text.
    for (const auto& state :
         {AuthenticationState::unauthenticated(), AuthenticationState::authenticating(),
          AuthenticationState::error("The sign-in link has expired.")}) {
        authState.set(state);
        EXPECT_EQ(menu.accountText(), "Not logged in") << state.description();
    }
    // The row follows the published state both ways: the address after signing in, the placeholder
    // again after signing out.
    authState.set(AuthenticationState::authenticated(menuUser()));
    EXPECT_EQ(menu.accountText(), "mia@example.com");
    authState.set(AuthenticationState::unauthenticated());
    EXPECT_EQ(menu.accountText(), "Not logged in");
}

TEST_F(SettingsMenuTest, LogOutSignsOutCloseHidesAndQuitRunsTheShutDown) {
    SettingsMenuView& menu = toggleMenu();
    menu.logOutButton().click();
    EXPECT_EQ(signOuts, 1);
    EXPECT_TRUE(menuShown());  // the panel itself stays

    menu.closeButton().click();
    // Close hides through the same fade, so time and Qt events are advanced as toggleMenu does
    // before checking.
    env.loop.advance(std::chrono::milliseconds(300));
    processQtEventsFor(50ms);
    EXPECT_FALSE(menuShown());

    // Quit is the application's orderly shut-down, not an abrupt end of Qt's loop.
    menu.quitButton().click();
    EXPECT_EQ(quits, 1);
}

// A real click through the X server on the panel, which takes clicks without taking the focus.
TEST_F(SettingsMenuTest, AClickOnTheScreenTurnsSmartModeOn) {
    // The click goes through the X server, so the test runs only on the xcb platform.
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the Xvfb screen";
    authState.set(AuthenticationState::authenticated(menuUser()));
    SettingsMenuView& menu = toggleMenu();
    QAbstractButton& smart = menu.aiModeSwitch().toggle();
    // A real pointer click is sent, then Qt events are processed until the toggle reports checked;
    // the check fails if that never happens.
    ASSERT_TRUE(test::clickOnScreen(smart));
    EXPECT_TRUE(processQtEventsUntil([&smart] { return smart.isChecked(); }));
    EXPECT_EQ(env.defaults.stringValue("AIMode"), "smart");
    processQtEventsFor(300ms);
    // Only when this variable names a folder is the root window captured with ImageMagick's
    // import; a non-zero exit status fails the test.
    if (const char* shots = std::getenv("VELKO_SCREENSHOT_DIR")) {
        const std::string shot = "import -window root " + std::string(shots) + "/settings-menu.png";
        EXPECT_EQ(std::system(shot.c_str()), 0);
    }
}

}  // namespace
}  // namespace velko
