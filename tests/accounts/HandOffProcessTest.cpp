/*
 * Runs the real executable twice against one private runtime folder and a fake web server. The
 * second launch gets a sign-in link, hands it over the socket to the first, exits with 0 and never
 * starts. The running instance must then sign in with the handed token and send it on its API
 * calls. The settings file seeds a pending session whose id is the one the link carries, as a
 * browser callback for a sign-in begun earlier would.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "AccountsFixture.h"
#include "support/VelkoProcess.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::VelkoProcess;

TEST(HandOff, ASecondVelkoHandsTheSignInLinkToTheRunningOneAndExits) {
    test::TemporaryFolder home;
    const auto runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    // Owner-only access matters: the single-instance guard makes no socket in a folder other users
    // can enter.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::string session = "0F6C3B2A-9D4E-4A1B-8C7D-6E5F4A3B2C1D";
    std::filesystem::create_directories(home.path() / "config" / "velko");
    std::ofstream(home.path() / "config" / "velko" / "settings.json")
        << R"({"PendingAuthSession":")" << session << R"("})";

    test::FakeHttpServer web;
    web.on("GET", "/api/user/account-status", [](const test::RecordedRequest&) {
        return test::CannedResponse::json(R"({"status":"active"})");
    });
    // No display, and a session bus address that leads nowhere, so that no key store of the
    // user's own is touched: storing the token fails and the session lives in memory.
    const std::vector<std::string> environment{
        "PATH=/usr/bin:/bin",
        "HOME=" + home.path().string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
        "XDG_DATA_HOME=" + (home.path() / "data").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string(),
        "QT_QPA_PLATFORM=offscreen",
        "VELKO_WEB_ORIGIN=" + web.baseUrl(),
    };

    VelkoProcess first(VELKO_EXECUTABLE, environment, {});
    ASSERT_TRUE(first.waitForLine("Velko started"));
    EXPECT_TRUE(std::filesystem::exists(runtime / "velko.socket"));

    // The email is percent-encoded as a browser writes it; the first instance's log is expected to
    // show it decoded.
    const std::string link = "tavrin://auth?session=" + session +
                             "&token=tok-handed-over&user_id=u-7&email=ana%40example.com";
    VelkoProcess second(VELKO_EXECUTABLE, environment, {link});
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(second.waitForLine("handed 1 argument(s) over to it"));
    // The short wait after exit confirms that the second process never reached startup.
    EXPECT_FALSE(second.waitForLine("Velko started", 100ms));

    EXPECT_TRUE(first.waitForLine("🧪 [DEV AUTH] signIn() called for user: ana@example.com"));
    // The launch's update check, then the account status and the profile.
    ASSERT_TRUE(web.waitForRequests(3, 10s));
    EXPECT_EQ(web.requestCount("/updates/version.json"), 1u);
    for (const auto& request : web.requests()) {
        // Only API paths must carry the handed bearer token, so the update check is left out of
        // this check.
        if (!request.path.starts_with("/api/")) continue;
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-handed-over") << request.path;
    }
    EXPECT_EQ(web.requestCount("/api/user/account-status"), 1u);

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
    // After SIGTERM the first instance exits with 0 and leaves no socket file for a later launch
    // to find.
    EXPECT_FALSE(std::filesystem::exists(runtime / "velko.socket"));
}

}  // namespace
}  // namespace velko
