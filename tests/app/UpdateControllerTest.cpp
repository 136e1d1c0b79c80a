/*
 * Tests the update check against a fake web site: a controller fetches /updates/version.json on a
 * worker, and the answer is taken back on the main loop, where a newer version turns into one
 * notification. That notification's actions either open the site's download page or schedule a
 * reminder a day later. The fixture owns the test loop, the site, the recording notifications and
 * opener, and a count of permission alerts. Each test serves a body first, then builds a
 * controller, then runs the loop until the request or the notification has arrived.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/UpdateController.h"
#include "platform/Json.h"
#include "platform/net/Http.h"
#include "support/FakeHttpServer.h"
#include "support/RecordingNotifications.h"
#include "support/RecordingOpener.h"
#include "support/TestEnvironment.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::CannedResponse;

// Records what would be shown; the answer to the permission question is the test's.
using test::RecordingNotifications;

using test::RecordingOpener;

class UpdateControllerTest : public ::testing::Test {
protected:
    // Every GET of the version file gets the same canned body; tests call this before building a
    // controller, so the first fetch already finds it.
    static void serve(test::FakeHttpServer& server, const std::string& body) {
        server.on("GET", "/updates/version.json",
                  [body](const test::RecordedRequest&) { return CannedResponse::json(body); });
    }
    void serve(const std::string& body) { serve(site, body); }

    // A controller of the site `server`, running `current`.
    UpdateController::Dependencies on(const test::FakeHttpServer& server,
                                      const std::string& current) {
        // The last dependency only counts calls, so the refusal test can see when the permission
        // alert fires.
        return {env.loop,         env.pool, HttpClient::shared(),          notifications, opener,
                server.baseUrl(), current,  [this] { ++permissionAlerts; }};
    }

    // Replaces any earlier controller; the default 1.0.0 is older than the 2.0.0 most tests serve.
    UpdateController& start(const std::string& current = "1.0.0") {
        controller = std::make_unique<UpdateController>(on(site, current));
        return *controller;
    }

    // Waits for the check's answer to reach the main loop.
    void settle() {
        // A check that finds nothing newer leaves nothing to wait on, so this first waits for the
        // request to reach the site.
        env.loop.runUntil([&] { return site.requestCount("/updates/version.json") > 0; });
        // The condition never holds, so the loop runs the full 300 ms, time for the worker's
        // answer to be posted back and handled.
        env.loop.runUntil([] { return false; }, 300ms);
    }

    test::TestEnvironment env;
    test::FakeHttpServer site;
    RecordingNotifications notifications;
    RecordingOpener opener;
    int permissionAlerts = 0;
    std::unique_ptr<UpdateController> controller;
};

// Parts compare as numbers, so 1.10.0 beats 1.9.0 though it sorts lower as text; "1.0" equals
// "1.0.0" while an extra nonzero part is newer.
TEST(UpdateVersions, DottedPartsCompareAsNumbers) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // Malformed candidates (empty, an empty part, a suffix, a leading v) are never newer.
    const Case cases[] = {
        {"1.0.1", "1.0.0", true},   {"1.0.0", "1.0.0", false},    {"1.10.0", "1.9.0", true},
        {"1.9.0", "1.10.0", false}, {"2", "1.99.99", true},       {"1.0", "1.0.0", false},
        {"1.0.0.1", "1.0", true},   {"1.0.0-beta", "0.9", false}, {"", "1.0.0", false},
        {"1..2", "1.0", false},     {"v2.0", "1.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " against " + c.current);
        EXPECT_EQ(UpdateController::isNewer(c.candidate, c.current), c.newer);
    }
}

TEST_F(UpdateControllerTest, ANewerVersionShowsOneNotificationWithItsTwoActions) {
    serve(R"({"version":"1.0.1"})");
    auto& updates = start("1.0.0");
    // Both waits are needed: the request reaches the site first, and only later does the main loop
    // take the answer.
    env.loop.runUntil([&] { return site.requestCount("/updates/version.json") > 0; });
    // The answer is taken on the main loop, not on the worker that fetched it.
    ASSERT_TRUE(env.loop.runUntil([&] { return updates.updateAvailable().get(); }));
    EXPECT_EQ(updates.latestVersion(), "1.0.1");
    ASSERT_EQ(notifications.shown.size(), 1u);
    const auto& shown = notifications.shown[0];
    EXPECT_EQ(shown.identifier, "velko.update.1.0.1");
    EXPECT_EQ(shown.title, "Velko Update Available");
    EXPECT_EQ(shown.subtitle, "Version 1.0.1 is ready to install");
    EXPECT_EQ(shown.body, "Bug fixes and performance improvements");
    ASSERT_EQ(shown.actions.size(), 2u);
    EXPECT_EQ(shown.actions[0].identifier, "INSTALL_UPDATE");
    EXPECT_EQ(shown.actions[0].title, "Install Now");
    EXPECT_EQ(shown.actions[1].identifier, "REMIND_LATER");
    EXPECT_EQ(shown.actions[1].title, "Remind Later");
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The version file's texts reach the notification plain and short: control characters dropped
// (a line feed kept, a tab made a space) and cut by characters with an ellipsis. Markup is left
// as it is: the notification service shows every body as plain text.
TEST_F(UpdateControllerTest, TheNotificationShowsTheFilesTextsPlainAndShort) {
    // "e" plus a combining acute: three bytes in UTF-8, one character to a reader.
    const std::string accent = "e\u0301";  // one character of two scalars, never split
    // 10001 characters long.
    const std::string longVersion = "2" + repeated(".0", 5000);
    struct Case {
        const char* what;
        std::string version;
        std::string notes;
        std::string subtitle;
        std::string body;
    };
    const std::string link =
        R"(<a href="http://elsewhere.example/get">Download the update here</a> <img src="x"/>)";
    // In "20 KB" the 7000 accents make 21000 bytes, cut to 299 characters plus the ellipsis, 300
    // in all; 300 plain letters stay whole. The version is cut to 31 characters plus the ellipsis.
    const std::vector<Case> cases{
        {"markup", "2.0.0", link, "Version 2.0.0 is ready to install", link},
        {"control characters", "2.0.0",
         "Faster\tstart\r\nand\u0007 fewer\u001b[1m crashes\u007f\u0085.",
         "Version 2.0.0 is ready to install", "Faster start\nand fewer[1m crashes."},
        {"20 KB", "2.0.0", repeated(accent, 7000), "Version 2.0.0 is ready to install",
         repeated(accent, 299) + "…"},
        {"exactly the limit", "2.0.0", repeated("a", 300), "Version 2.0.0 is ready to install",
         repeated("a", 300)},
        {"a version of 10 KB", longVersion, "",
         "Version " + longVersion.substr(0, 31) + "… is ready to install", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeHttpServer other;
        // Serialising the notes escapes the control characters, so they reach the controller as
        // written.
        serve(other, nlohmann::json{{"version", c.version}, {"releaseNotes", c.notes}}.dump());
        notifications.shown.clear();
        UpdateController updates(on(other, "1.0.0"));
        // A fresh site and controller per case; the wait ends at the first notification.
        ASSERT_TRUE(env.loop.runUntil([&] { return !notifications.shown.empty(); }));
        EXPECT_EQ(notifications.shown[0].subtitle, c.subtitle);
        EXPECT_EQ(notifications.shown[0].body, c.body);
    }
}

TEST_F(UpdateControllerTest, AnythingButANewerVersionShowsNothing) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"same version", R"({"version":"1.10.0"})"},
        {"older, though later as text", R"({"version":"1.9.0"})"},
        {"a number", R"({"version":2})"},
        {"no version", R"({"releaseNotes":"x"})"},
        {"not JSON", "<html>Not found</html>"},
        {"not an object", R"(["2.0.0"])"},
    };
    for (const auto& [what, body] : cases) {
        SCOPED_TRACE(what);
        test::FakeHttpServer other;
        serve(other, body);
        notifications.shown.clear();
        // With 1.10.0 running, 1.9.0 is older even though it is later as text.
        UpdateController updates(on(other, "1.10.0"));
        // The same wait as settle(), but on this case's own site.
        env.loop.runUntil([&] { return other.requestCount("/updates/version.json") > 0; });
        env.loop.runUntil([] { return false; }, 300ms);
        EXPECT_FALSE(updates.updateAvailable().get());
        EXPECT_TRUE(notifications.shown.empty());
    }
}

TEST_F(UpdateControllerTest, TheActionsOpenTheDownloadPageOrRemindADayLater) {
    serve(R"({"version":"2.0.0","releaseNotes":"Faster start"})");
    start();
    settle();
    ASSERT_EQ(notifications.shown.size(), 1u);
    EXPECT_EQ(notifications.shown[0].body, "Faster start");

    // The install action and a plain click on the notification both open the download page.
    notifications.onAction("velko.update.2.0.0", "INSTALL_UPDATE");
    notifications.onAction("velko.update.2.0.0", DesktopNotifications::defaultAction);
    EXPECT_EQ(opener.opened, std::vector<std::string>(2, site.baseUrl() + "/download"));

    notifications.onAction("velko.update.2.0.0", "REMIND_LATER");
    // One second short of a day shows nothing; the last second brings the reminder.
    env.loop.advance(24h - 1s);
    EXPECT_EQ(notifications.shown.size(), 1u);
    env.loop.advance(1s);
    ASSERT_EQ(notifications.shown.size(), 2u);
    // The reminder has its own fixed identifier rather than one carrying the version.
    EXPECT_EQ(notifications.shown[1].identifier, "velko.update.reminder");
    EXPECT_EQ(notifications.shown[1].title, "Velko Update Reminder");
    EXPECT_EQ(notifications.shown[1].body, "Version 2.0.0 is still available");
}

// Whatever the version file names, the page opened is the web site's own download page: never a
// file of another system, nor an address on another site.
TEST_F(UpdateControllerTest, InstallNowOpensTheDownloadPageOfTheSameSite) {
    struct Case {
        const char* versionFile;
        const char* action;
        bool opens;
    };
    const std::vector<Case> cases{
        {R"({"version":"2.0.0"})", "INSTALL_UPDATE", true},
        {R"({"version":"2.0.0","url":"https://elsewhere.example/Velko.dmg"})", "INSTALL_UPDATE",
         true},
        {R"({"version":"2.0.0","downloadURL":"/Velko.dmg"})", DesktopNotifications::defaultAction,
         true},
        {R"({"version":"2.0.0"})", "REMIND_LATER", false},
        {R"({"version":"2.0.0"})", "SOMETHING_ELSE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.versionFile) + " " + c.action);
        test::FakeHttpServer other;
        serve(other, c.versionFile);
        opener.opened.clear();
        UpdateController updates(on(other, "1.0.0"));
        env.loop.runUntil([&] { return updates.updateAvailable().get(); });
        // The identifier matches the served 2.0.0; the url and downloadURL fields play no part in
        // the address opened.
        notifications.onAction("velko.update.2.0.0", c.action);
        EXPECT_EQ(opener.opened, c.opens ? std::vector<std::string>{other.baseUrl() + "/download"}
                                         : std::vector<std::string>{});
    }
}

TEST_F(UpdateControllerTest, RemindLaterBeforeAnyNewerVersionSchedulesNothing) {
    serve(R"({"version":"1.0.0"})");
    start("1.0.0");
    settle();
    // No newer version was found, so there is nothing to remind of, even two days on.
    notifications.onAction("velko.update.reminder", "REMIND_LATER");
    env.loop.advance(48h);
    EXPECT_TRUE(notifications.shown.empty());
}

TEST_F(UpdateControllerTest, RefusedNotificationsExplainHowToAllowThemOneSecondLater) {
    serve(R"({"version":"1.0.0"})");
    // Refusal comes with a reason, which the log line repeats.
    notifications.granted = false;
    notifications.error = "the notification service is not running";
    start();
    EXPECT_TRUE(env.log.contains(
        "Update notification permissions denied: the notification service is not running"));
    // The alert fires exactly one second after start: 999 ms is not enough, and the next
    // millisecond is.
    env.loop.advance(999ms);
    EXPECT_EQ(permissionAlerts, 0);
    env.loop.advance(1ms);
    EXPECT_EQ(permissionAlerts, 1);
}

}  // namespace
}  // namespace velko
