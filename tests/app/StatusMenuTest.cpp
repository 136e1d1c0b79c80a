#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QKeySequence>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/views/StatusMenu.h"
#include "platform/text/Text.h"
#include "support/TemporaryFolder.h"
#include "support/TestServices.h"
#include "support/VelkoProcess.h"
#include "support/qt/QtTestApplication.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::servicesUp;

// What an xdotool question prints, trimmed.
std::string commandOutput(const std::string& command) {
    return Text::trimmed(test::commandOutput(command + " 2>/dev/null"));
}

// The visible windows of the Velko with `pid`, with their title and geometry.
struct ShownWindow {
    std::string id;
    std::string title;
    std::string geometry;
};

std::vector<ShownWindow> shownWindows(int pid) {
    std::vector<ShownWindow> found;
    for (const auto& window : Text::split(
             commandOutput("xdotool search --all --onlyvisible --pid " + std::to_string(pid)))) {
        found.push_back({window, commandOutput("xdotool getwindowname " + window),
                         commandOutput("xdotool getwindowgeometry " + window)});
    }
    return found;
}

// Polls the X server (the tray host and the menu map their windows on their own time) for a
// window of `pid` titled "Velko" that is (or is not) the 22 x 22 tray icon.
std::string awaitWindow(int pid, bool trayIcon, int polls = 100) {
    for (int i = 0; i < polls; ++i) {
        for (const auto& window : shownWindows(pid)) {
            const bool icon = window.geometry.find("Geometry: 22x22") != std::string::npos;
            if (window.title == "Velko" && icon == trayIcon) return window.id;
        }
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

// WCAG's contrast ratio of two opaque colours (1 to 21; 3 is what a graphic needs to be seen).
double contrast(QColor a, QColor b) {
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon as a tray of `background` shows it at `size`: the pixels that stand out from the
// tray (contrast 3 or more) must at least ring the bubble, on light trays as on dark ones.
TEST(StatusMenu, TheTrayIconStandsOutOnLightAndDarkTrays) {
    test::ensureQtApplication();
    const QIcon icon = StatusMenu::iconImage();
    for (const QColor background :
         {QColor(0xF6, 0xF5, 0xF4), QColor(0xD6, 0xD6, 0xD6), QColor(0xEE, 0xEE, 0xEE),
          QColor(0x30, 0x30, 0x30), QColor(0x00, 0x00, 0x00)}) {
        for (const int size : {16, 22, 24}) {
            SCOPED_TRACE(background.name().toStdString() + " at " + std::to_string(size));
            QImage tray(size, size, QImage::Format_RGB32);
            tray.fill(background);
            QPainter painter(&tray);
            icon.paint(&painter, tray.rect());
            painter.end();
            int standing = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    if (contrast(tray.pixelColor(x, y), background) >= 3) ++standing;
                }
            }
            EXPECT_GE(standing, 2 * size);
        }
    }
}

// Six entries, and a seventh on top that shows only while an automation run lasts.
TEST(StatusMenu, TheMenuHasItsEntriesWithTheirKeysAndActions) {
    if (!servicesUp()) GTEST_SKIP() << "needs the test desktop with its tray: run scripts/test";
    test::ensureQtApplication();
    ASSERT_TRUE(StatusMenu::isTrayAvailable());

    std::vector<std::string> called;
    StatusMenu menu({[&] { called.push_back("updates"); },
                     [&] { called.push_back("settings"); },
                     [&] { called.push_back("permissions"); },
                     [&] { called.push_back("quit"); },
                     {},
                     [&] { called.push_back("stop"); }});

    struct Entry {
        std::string title;
        std::string keys;
    };
    // clang-format off
    const std::vector<Entry> expected{
        {"Stop Automation", ""},
        {"Check for Updates", "Ctrl+U"},
        {"", ""},
        {"Settings...", "Ctrl+,"},
        {"Check Permissions", ""},
        {"", ""},
        {"Quit Velko", "Ctrl+Q"},
    };
    // clang-format on
    const auto actions = menu.menu().actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto* action = actions[static_cast<qsizetype>(i)];
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(action->isSeparator(), expected[i].title.empty());
        EXPECT_EQ(action->text().toStdString(), expected[i].title);
        EXPECT_EQ(action->shortcut().toString().toStdString(), expected[i].keys);
        if (!action->isSeparator()) actions[static_cast<qsizetype>(i)]->trigger();
    }
    EXPECT_EQ(called,
              (std::vector<std::string>{"stop", "updates", "settings", "permissions", "quit"}));
    EXPECT_TRUE(menu.trayIcon().isVisible());
    EXPECT_FALSE(actions[0]->isVisible());
    menu.setAutomationRunning(true);
    EXPECT_TRUE(actions[0]->isVisible());
    menu.setAutomationRunning(false);
    EXPECT_FALSE(actions[0]->isVisible());
}

// A left click goes to the shell first (nobody signed in: the sign-in window comes back); only
// when it declines does the menu open.
TEST(StatusMenu, ALeftClickOpensTheMenuOnlyWhenTheShellHasNothingToBringForward) {
    if (!servicesUp()) GTEST_SKIP() << "needs the test desktop with its tray: run scripts/test";
    test::ensureQtApplication();
    bool signInPending = true;
    int activations = 0;
    StatusMenu menu({[] {},
                     [] {},
                     [] {},
                     [] {},
                     [&] {
                         ++activations;
                         return signInPending;
                     },
                     {}});
    Q_EMIT menu.trayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(activations, 1);
    EXPECT_FALSE(menu.menu().isVisible());

    signInPending = false;
    Q_EMIT menu.trayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(activations, 2);
    EXPECT_TRUE(test::processQtEventsUntil([&] { return menu.menu().isVisible(); }));
    menu.menu().hide();
}

// The user's road: the icon sits in the desktop's tray; a click opens the menu, and its last
// entry quits Velko through the shut-down.
TEST(StatusMenu, QuitFromTheTrayIconEndsVelkoThroughItsShutDown) {
    if (!servicesUp()) GTEST_SKIP() << "needs the test desktop with its tray: run scripts/test";
    test::TemporaryFolder runtime, config;
    test::VelkoProcess velko(
        VELKO_EXECUTABLE,
        test::VelkoProcess::inheritedEnvironment({"XDG_RUNTIME_DIR=" + runtime.path().string(),
                                                  "XDG_CONFIG_HOME=" + config.path().string()}),
        {});
    ASSERT_TRUE(velko.waitForLine("Velko started"));

    const auto icon = awaitWindow(velko.pid(), true);
    ASSERT_FALSE(icon.empty()) << "no tray icon of Velko on the test desktop";
    const test::PointerLock pointer;
    // A click that comes while the tray host is still embedding the icon is lost: click again.
    const auto openMenu = [&] {
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Nobody is signed in: a left click would bring the sign-in window; the right one
            // opens the menu.
            commandOutput("xdotool mousemove --window " + icon + " 11 11 click 3");
            if (!awaitWindow(velko.pid(), false, 10).empty()) return true;
        }
        return false;
    };
    // "Settings..." twice: the second brings the same window forward.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(openMenu()) << "the tray menu did not open";
        commandOutput("xdotool key --clearmodifiers Down Down Return");
        ASSERT_TRUE(velko.waitForLine("AppDelegate: Opening settings window"));
    }
    std::string settings;
    for (int i = 0; i < 100 && settings.empty(); ++i) {
        settings = commandOutput("xdotool search --all --onlyvisible --pid " +
                                 std::to_string(velko.pid()) + " --name '^Velko Settings$'");
        if (settings.empty()) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(Text::split(settings).size(), 1u) << settings;

    // The menu opens under the pointer; its last entry is "Quit Velko".
    ASSERT_TRUE(openMenu()) << "the tray menu did not open";
    commandOutput("xdotool key --clearmodifiers Up Return");
    ASSERT_TRUE(velko.waitForLine("Velko terminating..."));
    EXPECT_EQ(velko.waitForExit(), 0);
    EXPECT_TRUE(velko.waitForLine("AppDelegate: Services stopped."));
}

}  // namespace
}  // namespace velko
