#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/XdgUrlOpener.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

// Whether `failed` was called within a few seconds; the opener's program runs for real.
bool failedWithin(XdgUrlOpener& opener, std::chrono::milliseconds limit) {
    std::atomic<bool> failed = false;
    opener.openWatched("https://web.example/login", [&failed] { failed = true; });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!failed && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // Let a late report land while `failed` still exists.
    std::this_thread::sleep_for(50ms);
    return failed;
}

// The opener hands the address over and learns afterwards whether anything opened it: a program
// that gives up (as xdg-open does without a browser) or cannot be started counts as not opened.
TEST(XdgUrlOpener, AnOpenerThatGivesUpOrIsMissingIsReportedAsNotOpened) {
    test::LogCapture log;
    XdgUrlOpener givesUp("false");
    EXPECT_TRUE(failedWithin(givesUp, 5s));
    EXPECT_TRUE(log.contains("❌ [BROWSER] false could not open the address (exit status 1)"));

    XdgUrlOpener missing("velko-no-such-opener");
    EXPECT_TRUE(failedWithin(missing, 5s));

    XdgUrlOpener opens("true");
    EXPECT_FALSE(failedWithin(opens, 500ms));
}

}  // namespace
}  // namespace velko
