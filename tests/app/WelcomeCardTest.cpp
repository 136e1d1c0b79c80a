// The welcome card of a sign-in and the windows opened during its 30 seconds, in the
// application's own graph on a desktop of the test's own, whose screen the test chooses; time is
// virtual, the X server real.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "accounts/AuthTokenStore.h"
#include "accounts/User.h"
#include "app/Application.h"
#include "app/views/DesktopShell.h"
#include "model/SettingKeys.h"
#include "overlay/views/OverlayDesktop.h"
#include "overlay/views/PanelWindow.h"
#include "platform/MemoryKeychain.h"
#include "support/ChromaServer.h"
#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"
#include "support/TestServices.h"
#include "support/qt/DesktopParts.h"
#include "support/qt/QtTestApplication.h"
#include "support/qt/WindowFaults.h"

using namespace std::chrono_literals;

// The screens of the rows, as GoogleTest names and prints them: "1280x720".
namespace {

std::string nameOf(QSize screen) {
    return std::to_string(screen.width()) + "x" + std::to_string(screen.height());
}

}  // namespace

void PrintTo(const QSize& screen, std::ostream* out) {
    *out << nameOf(screen);
}

namespace velko {
namespace {

std::string screenName(const ::testing::TestParamInfo<QSize>& row) {
    return nameOf(row.param);
}

// A stored session signs in at launch, and the card comes out over the overlay.
class WindowsOverTheWelcomeCard : public ::testing::TestWithParam<QSize> {
protected:
    static void SetUpTestSuite() { test::OverlayDesktop::ensureApplication(); }

    void SetUp() override {
        if (!test::servicesUp())
            GTEST_SKIP() << "needs the test services: run through scripts/test";
        test::OverlayDesktop::instance().useScreen(GetParam());
        parts.panels = std::make_unique<QtOverlayPanels>();
        web.on("GET", "/api/user/account-status", [](const test::RecordedRequest&) {
            return test::CannedResponse::json(R"({"status":"active"})");
        });
        env.defaults.set(settings::chromaDBUrl, test::ChromaServer::sharedUrl());
        addresses.webOrigin = web.baseUrl();
        addresses.openAIBaseURL = "http://127.0.0.1:9";
        addresses.vectorStoreCollection.collectionName = test::ChromaServer::uniqueName("welcome");
        addresses.home = env.folder.path();
        const User mia{"u-welcome-1", "mia@example.com", std::nullopt, User::AuthProvider::email,
                       std::chrono::system_clock::from_time_t(1'800'000'000)};
        env.defaults.set(AuthenticationStateManager::userDefaultsKey, *mia.toJson());
        keychain.setPassword(AuthTokenStore::service, "", "tok-welcome-3b9d");
        app = std::make_unique<Application>(parts.platform(env.loop, env.pool, env.notifications,
                                                           env.defaults, keychain, parts.recorded),
                                            addresses);
        shell = std::make_unique<DesktopShell>(*app, *parts.panels);
        shell->launch({});
        ASSERT_TRUE(settleViews([&] { return app->conversation() != nullptr; }));
        // The card faded in: its fade ends on the main loop's clock.
        env.loop.advance(std::chrono::milliseconds(300));
        ASSERT_TRUE(
            settleViews([&] { return cardWindow() && cardWindow()->windowOpacity() == 1; }));
    }

    void TearDown() override {
        shell.reset();
        app.reset();
        // The panels' views look at the window manager the application owned.
        parts.panels.reset();
        env.loop.runUntilIdle();
    }

    QWidget* cardWindow() const {
        auto* panel = dynamic_cast<PanelWindow*>(app->overlay.welcomeWindow());
        return panel ? panel->window() : nullptr;
    }
    // Runs the main loop's due work and Qt's events until `condition` holds.
    bool settleViews(const std::function<bool()>& condition) {
        return env.loop.runUntil([&] {
            test::processQtEventsFor(5ms);
            return condition();
        });
    }
    // A picture for a person to look at, when VELKO_SCREENSHOT_DIR names a folder.
    static void screenshot(const std::string& name) {
        if (const char* shots = std::getenv("VELKO_SCREENSHOT_DIR")) {
            test::OverlayDesktop::instance().screenshot(std::string(shots) + "/" + name + ".png");
        }
    }

    test::TestEnvironment env;
    test::DesktopParts parts{env.loop};
    test::FakeHttpServer web;
    MemoryKeychain keychain;
    Application::Addresses addresses;
    std::unique_ptr<Application> app;
    std::unique_ptr<DesktopShell> shell;
};

// The card is translucent and kept above every window: the settings window opened from the tray
// during its 30 seconds, centred on the screen, meets it on every screen from 1280 x 720 up. The
// card gives way, and no text of either window reads through the other's, however often the
// card's guardian would have raised it.
TEST_P(WindowsOverTheWelcomeCard, TheSettingsWindowOpenedFromTheTrayCanBeRead) {
    const QRect card = cardWindow()->frameGeometry();
    shell->statusMenuActions().openSettings();
    QWidget* settings = shell->settingsWindow().window();
    ASSERT_TRUE(settleViews([&] { return settings->isVisible(); }));
    ASSERT_TRUE(settings->frameGeometry().intersects(card)) << "the two windows meet";
    env.loop.advance(1s);
    test::processQtEventsFor(300ms);

    EXPECT_EQ(test::textOverOtherWindows(), std::vector<std::string>{});
    EXPECT_EQ(app->overlay.welcomeWindow(), nullptr);
    screenshot("settings-over-welcome-" + nameOf(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(LaptopAndDesktopScreens, WindowsOverTheWelcomeCard,
                         ::testing::Values(QSize(1280, 720), QSize(1366, 768), QSize(1920, 1080)),
                         screenName);

}  // namespace
}  // namespace velko
