/*
 * Checks that XdgUrlOpener hands a URL to the program it was built with as one unaltered argument,
 * using a generated shell script that records each argument it receives to a file. It also checks
 * that a program that cannot be started gives false and a logged error line rather than an
 * exception.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "AccountsFixture.h"
#include "platform/XdgUrlOpener.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// A stand-in for xdg-open that writes down its arguments, one a line.
std::filesystem::path fakeOpener(const std::filesystem::path& folder) {
    const auto script = folder / "fake-xdg-open";
    // The script writes opened.txt.tmp and then renames it with mv, so the test's existence poll
    // only sees the file once its whole contents are written.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                          << (folder / "opened.txt").string() << ".tmp\"\nmv \""
                          << (folder / "opened.txt").string() << ".tmp\" \""
                          << (folder / "opened.txt").string() << "\"\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

TEST(XdgUrlOpener, PassesTheAddressAsOneUntouchedArgument) {
    test::TemporaryFolder folder;
    XdgUrlOpener opener(fakeOpener(folder.path()).string());
    const std::string url =
        "https://web.example/login?app=tavrin&method=email&session=ABC&redirect=tavrin://auth";
    ASSERT_TRUE(opener.open(url));

    const auto written = folder.path() / "opened.txt";
    // Polls up to 200 times at 10 ms, about two seconds in all, because the script may still be
    // running when open returns.
    for (int i = 0; i < 200 && !std::filesystem::exists(written); ++i)
        std::this_thread::sleep_for(10ms);
    std::ifstream file(written);
    std::stringstream text;
    text << file.rdbuf();
    // One line holding the whole URL shows that the query string, with its "&" and "://", reached
    // the program as one argument.
    EXPECT_EQ(text.str(), url + "\n");
}

TEST(XdgUrlOpener, AMissingProgramIsReportedNotThrown) {
    test::LogCapture log;
    XdgUrlOpener opener("velko-no-such-opener");
    EXPECT_FALSE(opener.open("https://web.example"));
    EXPECT_TRUE(log.contains("❌ [BROWSER] Could not start velko-no-such-opener"));
}

}  // namespace
}  // namespace velko
