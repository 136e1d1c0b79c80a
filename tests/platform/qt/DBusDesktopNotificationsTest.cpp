/*
 * Tests DBusDesktopNotifications against dunst, the notification server on the test desktop's
 * private session bus. Every outcome is checked through dunstctl. The answers arrive through Qt's
 * event loop, so spinUntil processes events until a condition holds or a time limit passes. SetUp
 * skips when the test services are down, makes one QCoreApplication for the process, and closes
 * every notification so counts start at zero.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/FunctionRef.h"
#include "platform/Json.h"
#include "platform/qt/DBusDesktopNotifications.h"
#include "support/TestServices.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::servicesUp;

// done() is asked once more after the loop, so a condition met right at the limit still counts.
// Each processEvents call returns within about 10 ms, so the limit is checked often.
bool spinUntil(FunctionRef<bool()> done,
               std::chrono::milliseconds within = std::chrono::seconds(5)) {
    const auto limit = std::chrono::steady_clock::now() + within;
    while (!done() && std::chrono::steady_clock::now() < limit) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// The body as the server received it of the newest notification `application` showed.
std::string lastBodyOf(const std::string& application) {
    // With allow_exceptions false, unparsable output does not throw from parse.
    const auto history =
        nlohmann::json::parse(test::commandOutput("dunstctl history"), nullptr, false);
    using Pointer = nlohmann::json::json_pointer;
    // dunst's history puts its entries in the first array under "data", and wraps each field as
    // {"data": value}. The first entry with a matching appname is returned, and an empty string if
    // there is none.
    const auto entries = history.value(Pointer("/data/0"), nlohmann::json::array());
    for (const auto& entry : entries) {
        if (entry.value(Pointer("/appname/data"), "") == application) {
            return entry.value(Pointer("/body/data"), "");
        }
    }
    return {};
}

// On the notification server of the test desktop (dunst on the private session bus).
class DBusDesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!servicesUp()) GTEST_SKIP() << "needs the test desktop: run through scripts/test";
        // These are static because QCoreApplication keeps argc and argv for its whole life. It is
        // made only once and never deleted, so later tests reuse it.
        static int argc = 1;
        static char name[] = "velko_platform_qt_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        test::commandOutput("dunstctl close-all");
    }
};

TEST_F(DBusDesktopNotificationsTest, ShowsReplacesAndReportsAClickOnTheNotification) {
    DBusDesktopNotifications notifications(QStringLiteral("Velko test"));
    std::optional<bool> granted;
    notifications.requestAuthorization(
        [&](bool answer, std::optional<std::string>) { granted = answer; });
    // The answer comes through a callback run from the event loop, hence the spinning.
    ASSERT_TRUE(spinUntil([&] { return granted.has_value(); }));
    EXPECT_TRUE(*granted);

    std::vector<std::pair<std::string, std::string>> chosen;
    notifications.onAction = [&](const std::string& id, const std::string& action) {
        chosen.emplace_back(id, action);
    };
    int answered = 0;
    std::optional<std::string> failure;
    const DesktopNotification update{
        "velko.update.2.0.0",
        "Velko Update Available",
        "Version 2.0.0 is ready to install",
        R"(Faster <b>start</b> & <a href="http://elsewhere.example">more</a>)",
        {{"INSTALL_UPDATE", "Install Now"}, {"REMIND_LATER", "Remind Later"}}};
    notifications.show(update, [&](std::optional<std::string> error) {
        failure = error;
        ++answered;
    });
    ASSERT_TRUE(spinUntil([&] { return answered == 1; }));
    EXPECT_FALSE(failure) << *failure;
    // dunst displays notifications asynchronously, so the count is polled rather than read once.
    ASSERT_TRUE(spinUntil([] { return test::commandOutput("dunstctl count displayed") == "1\n"; }));

    // The same identifier again replaces the one shown.
    notifications.show(update, [&](std::optional<std::string>) { ++answered; });
    ASSERT_TRUE(spinUntil([&] { return answered == 2; }));
    spinUntil([] { return false; }, 500ms);  // let a second one show, were it shown
    EXPECT_EQ(test::commandOutput("dunstctl count displayed"), "1\n");

    // dunst's default action is a click on the notification.
    test::commandOutput("dunstctl action 0");
    ASSERT_TRUE(spinUntil([&] { return !chosen.empty(); }));
    // A click reports the notification's own identifier together with
    // DesktopNotifications::defaultAction, not one of its named actions.
    EXPECT_EQ(chosen[0], std::make_pair(std::string("velko.update.2.0.0"),
                                        std::string(DesktopNotifications::defaultAction)));

    // dunst renders markup in bodies: ours arrived escaped, so it shows as the text it is.
    test::commandOutput("dunstctl close-all");
    // The server received the subtitle and the text joined by a newline, with every markup
    // character escaped.
    EXPECT_EQ(lastBodyOf("Velko test"),
              "Version 2.0.0 is ready to install\nFaster &lt;b&gt;start&lt;/b&gt; &amp; &lt;a "
              "href=\"http://elsewhere.example\"&gt;more&lt;/a&gt;");
}

}  // namespace
}  // namespace velko
