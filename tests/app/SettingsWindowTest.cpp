#include <gtest/gtest.h>

#include "platform/Json.h"

#include "support/TestServices.h"

#include <unistd.h>
#include <QApplication>
#include <QScrollBar>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/SettingsWindows.h"
#include "app/views/SettingsWindowOwner.h"
#include "overlay/views/QtOverlayPanels.h"
#include "overlay/views/ScreenCaptureChoice.h"
#include "platform/MemoryKeychain.h"
#include "support/TestEnvironment.h"
#include "support/qt/QtTestApplication.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::processQtEventsFor;
using test::processQtEventsUntil;

// The shown top-level windows titled "Velko Settings".
std::vector<QWidget*> shownSettingsWindows() {
    std::vector<QWidget*> found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == "Velko Settings")
            found.push_back(window);
    }
    return found;
}

bool onXvfb() {
    return QGuiApplication::platformName() == "xcb";
}

// The settings window as the tray menu opens it, over a private settings file and key store.
class SettingsWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureQtApplication(); }

    ~SettingsWindowTest() override {
        if (QWidget* window = owner.window()) window->hide();
        processQtEventsFor(50ms);
    }

    SettingsView& openedView() {
        test::showSettingsWindowAside(owner);
        return *owner.view();
    }
    std::string settingsFile() {
        env.defaults.flush();
        std::ifstream file(env.defaults.path());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    test::TestEnvironment env;
    MemoryKeychain keychain;
    KeychainManager keys{keychain};
    int permissionChecks = 0;
    SettingsWindowOwner owner{
        {env.defaults, keys, nullptr, env.loop, env.pool, [this] { ++permissionChecks; }}};
};

TEST_F(SettingsWindowTest, ShowingItAgainBringsTheSameWindowAndModelBack) {
    EXPECT_EQ(owner.window(), nullptr);
    test::showSettingsWindowAside(owner);
    QWidget* first = owner.window();
    EXPECT_EQ(first->size(), SettingsWindowOwner::contentSize);
    owner.show();
    processQtEventsFor(100ms);
    EXPECT_EQ(shownSettingsWindows(), std::vector<QWidget*>{first});
    if (onXvfb()) {
        // Other tests' windows share the screen: only this process's count. The server maps
        // the window a moment after Qt shows it.
        std::string ids;
        EXPECT_TRUE(processQtEventsUntil([&ids] {
            ids = test::commandOutput("xdotool search --all --onlyvisible --pid " +
                                      std::to_string(::getpid()) +
                                      " --name '^Velko Settings$' 2>/dev/null");
            return std::count(ids.begin(), ids.end(), '\n') == 1;
        })) << ids;
    }

    // Closing keeps it: the next show is the same window with the same settings model.
    first->close();
    processQtEventsFor(50ms);
    EXPECT_TRUE(shownSettingsWindows().empty());
    owner.show();
    processQtEventsFor(50ms);
    EXPECT_EQ(shownSettingsWindows(), std::vector<QWidget*>{first});
    EXPECT_EQ(env.log.count("AppDelegate: Opening settings window"), 3u);
    // The model says so once the key store has answered it, on a worker.
    EXPECT_TRUE(
        env.loop.runUntil([&] { return env.log.contains("SettingsModel initialized"); }, 5s));
    EXPECT_EQ(env.log.count("SettingsModel initialized"), 1u);
    EXPECT_EQ(env.log.count("SettingsView appeared with config: GPT4=false, Stub=false"), 2u);
}

TEST_F(SettingsWindowTest, TheAppearLineShowsThePagesModel) {
    env.defaults.set("UseGPT4", true);
    env.defaults.set("UseStubServer", true);
    openedView();
    EXPECT_TRUE(env.log.contains("SettingsView appeared with config: GPT4=true, Stub=true"));
}

TEST_F(SettingsWindowTest, TheTwoAudioSwitchesShowOneSetting) {
    SettingsView& view = openedView();
    EXPECT_TRUE(view.standardAudioToggle().isChecked());
    EXPECT_FALSE(view.remoteAudioToggle().isChecked());
    EXPECT_FALSE(env.defaults.contains("UseRemoteAudio"));
    EXPECT_EQ(view.audioNote().text(),
              QString::fromUtf8("✅ Normal volume control. Captures the meeting application's "
                                "audio and your microphone."));

    view.standardAudioToggle().click();  // off: the remote party's audio
    EXPECT_EQ(env.defaults.value("UseRemoteAudio"), UserDefaults::Json(true));
    EXPECT_FALSE(view.standardAudioToggle().isChecked());
    EXPECT_TRUE(view.remoteAudioToggle().isChecked());
    EXPECT_EQ(view.audioNote().text(),
              QString::fromUtf8("✅ No extra driver needed. Captures the meeting application's "
                                "audio and your microphone."));
    // Each note shows whole on the narrowest page, not cut off at its edge.
    owner.window()->resize(SettingsView::minimumPageSize);
    processQtEventsFor(50ms);
    EXPECT_GE(view.audioNote().width(), view.audioNote().sizeHint().width());

    view.remoteAudioToggle().click();  // off: back to the standard audio
    EXPECT_EQ(env.defaults.value("UseRemoteAudio"), UserDefaults::Json(false));
    EXPECT_TRUE(view.standardAudioToggle().isChecked());
    EXPECT_FALSE(view.remoteAudioToggle().isChecked());

    // Written elsewhere while the window is away: the next showing reads it again.
    owner.window()->hide();
    env.defaults.set("UseRemoteAudio", true);
    openedView();
    EXPECT_TRUE(view.remoteAudioToggle().isChecked());
}

TEST_F(SettingsWindowTest, DebugModeShowsTheTwoInfoButtonsWhichOnlyPrint) {
    SettingsView& view = openedView();
    EXPECT_FALSE(view.debugButtons().isVisible());
    view.debugModeToggle().click();
    EXPECT_EQ(env.defaults.value("DebugMode"), UserDefaults::Json(true));
    EXPECT_TRUE(view.settings().debugMode().get());
    EXPECT_TRUE(view.debugButtons().isVisible());

    const std::string before = settingsFile();
    view.testRemovedButton().click();
    view.contextTestRemovedButton().click();
    EXPECT_TRUE(env.log.contains("ℹ️ GPT-4 test methods removed for production"));
    EXPECT_TRUE(env.log.contains("ℹ️ GPT-4 context test methods removed for production"));
    EXPECT_EQ(settingsFile(), before);
    EXPECT_EQ(permissionChecks, 0);

    view.debugModeToggle().click();
    EXPECT_EQ(env.defaults.value("DebugMode"), UserDefaults::Json(false));
    EXPECT_FALSE(view.debugButtons().isVisible());
}

// The window steps back for the check, whose answer opens in the overlay's panel over the top of
// the screen, where the window's title and first rows lie; "Settings..." brings it back.
TEST_F(SettingsWindowTest, CheckAllPermissionsRunsTheStatusMenusCheckWhenThereIsOne) {
    openedView().checkPermissionsButton().click();
    EXPECT_EQ(permissionChecks, 1);
    EXPECT_TRUE(shownSettingsWindows().empty());
    test::showSettingsWindowAside(owner);
    EXPECT_EQ(shownSettingsWindows(), std::vector<QWidget*>{owner.window()});

    SettingsWindowOwner alone({env.defaults, keys, nullptr, env.loop, env.pool, {}});
    alone.show();
    alone.view()->checkPermissionsButton().click();  // nothing to run: nothing happens
    EXPECT_EQ(permissionChecks, 1);
    EXPECT_TRUE(alone.window()->isVisible());
    alone.window()->hide();
}

TEST_F(SettingsWindowTest, ThePageStaysBetween600By600And800By900) {
    openedView();
    QWidget& window = *owner.window();
    window.resize(300, 300);
    processQtEventsFor(50ms);
    EXPECT_EQ(window.size(), QSize(600, 600));
    window.resize(2000, 2000);
    processQtEventsFor(50ms);
    EXPECT_EQ(window.size(), QSize(800, 900));
    // Whatever is left over stays blank below the sections; the page only scrolls when the
    // sections do not fit.
    window.resize(600, 600);
    processQtEventsFor(50ms);
    const QScrollBar& bar = *owner.view()->scrollArea().verticalScrollBar();
    EXPECT_EQ(bar.maximum() > 0, owner.view()->scrollArea().widget()->minimumSizeHint().height() >
                                     owner.view()->scrollArea().viewport()->height());
}

// The panels' screen-sharing choice reaches the settings window, by its title, whenever the
// window manager applies it, and a new window starts with the stored choice.
TEST_F(SettingsWindowTest, TheWindowFollowsTheScreenSharingChoice) {
    openedView();
    EXPECT_FALSE(screen_capture_choice::recorded(*owner.window()));
    QtOverlayPanels panels;
    panels.setSettingsWindowVisibleInScreenCapture(true);
    EXPECT_TRUE(screen_capture_choice::recorded(*owner.window()));
    panels.setSettingsWindowVisibleInScreenCapture(false);
    EXPECT_FALSE(screen_capture_choice::recorded(*owner.window()));

    env.defaults.set("VisibleDuringScreenSharing", true);
    SettingsWindowOwner another({env.defaults, keys, nullptr, env.loop, env.pool, {}});
    another.show();
    EXPECT_TRUE(screen_capture_choice::recorded(*another.window()));
    another.window()->hide();
}

// Keys pressed through the X server on the focused window, as a person types them: a desktop
// without a window manager has no close button to click.
TEST_F(SettingsWindowTest, EscapeAndCtrlWCloseTheWindow) {
    if (!onXvfb()) GTEST_SKIP() << "needs the Xvfb screen";
    for (const char* pressed : {"Escape", "ctrl+w"}) {
        SCOPED_TRACE(pressed);
        openedView();
        QWidget& window = *owner.window();
        window.move(1300, 350);
        const test::PointerLock lock;  // the keyboard is the screen's one too
        const std::string id = std::to_string(window.winId());
        ASSERT_TRUE(processQtEventsUntil([&] {
            return test::commandOutput("xdotool windowfocus --sync " + id +
                                       " getwindowfocus 2>/dev/null") == id + "\n";
        }));
        processQtEventsUntil([&] { return window.isActiveWindow(); });
        test::commandOutput(std::string("xdotool key --clearmodifiers ") + pressed);
        EXPECT_TRUE(processQtEventsUntil([&] { return !window.isVisible(); }));
        // Closed as the window manager closes it: the next show brings the same window back.
        owner.show();
        EXPECT_EQ(owner.window(), &window);
        window.hide();
    }
    // Other keys leave it open.
    openedView();
    QWidget& window = *owner.window();
    window.move(1300, 350);
    const test::PointerLock lock;
    test::commandOutput("xdotool windowfocus --sync " + std::to_string(window.winId()) +
                        " key --clearmodifiers w 2>/dev/null");
    processQtEventsFor(200ms);
    EXPECT_TRUE(window.isVisible());
}

// A real click through the X server, as a person makes it.
TEST_F(SettingsWindowTest, AClickOnTheScreenSwitchesToTheRemotePartysAudio) {
    if (!onXvfb()) GTEST_SKIP() << "needs the Xvfb screen";
    SettingsView& view = openedView();
    owner.window()->move(1300, 350);
    QCheckBox& remote = view.remoteAudioToggle();
    ASSERT_TRUE(test::clickOnScreen(remote));
    EXPECT_TRUE(processQtEventsUntil([&remote] { return remote.isChecked(); }));
    EXPECT_EQ(env.defaults.value("UseRemoteAudio"), UserDefaults::Json(true));
    processQtEventsFor(300ms);
    if (const char* shots = std::getenv("VELKO_SCREENSHOT_DIR")) {
        const std::string shot =
            "import -window root " + std::string(shots) + "/settings-window.png";
        EXPECT_EQ(std::system(shot.c_str()), 0);
    }
}

}  // namespace
}  // namespace velko
