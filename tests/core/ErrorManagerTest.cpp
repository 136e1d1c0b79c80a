/*
 * Tests ErrorManager's log lines, its list of recent errors, the warning tips it shows and its
 * recovery notices. A ManualMainLoop stands in for the main thread, so each test can tell what
 * happens inside handleError from what waits until the loop runs. RecordingTipDisplay captures the
 * tips. LogCapture separates system-log lines, each with a priority, from console lines. Most
 * tests report, check the state before the loop runs, call runUntilIdle, then check again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/ErrorManager.h"
#include "platform/ManualMainLoop.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

// Keeps every tip the manager shows, in the order it shows them, so tests can check their text,
// type and width.
class RecordingTipDisplay : public TipDisplay {
public:
    void displayTip(const TipModel& tip) override { tips.push_back(tip); }
    std::vector<TipModel> tips;
};

// Every error made here is a screen-capture error with code 1002; only the severity, message and
// suggestion vary, and the two trailing fields stay empty.
VelkoError makeError(ErrorSeverity severity,
                     std::string message = "Failed to initialize screen capture",
                     std::optional<std::string> suggestion = std::nullopt) {
    return VelkoError{ErrorDomain::screenCapture, 1002, severity, std::move(message),
                      std::move(suggestion),      {},   {}};
}

class ErrorManagerTest : public ::testing::Test {
protected:
    ManualMainLoop loop;
    RecordingTipDisplay display;
    // Declared after loop and display, so both exist by the time the manager is constructed with
    // them.
    ErrorManager manager{loop, &display};
    test::LogCapture log;
};

TEST_F(ErrorManagerTest, LogLinesFollowTheSeverity) {
    using P = SystemLog::Priority;
    struct Case {
        ErrorSeverity severity;
        P priority;
        std::string systemLine;
        std::string consoleLine;
    };
    // The priority follows the severity: info maps to info, warning and error both map to error,
    // and critical maps to fault. The system line leaves out ":1002" for info and warning but
    // keeps it for error and critical. The console line always carries the code and names the
    // severity twice.
    const std::vector<Case> cases{
        {ErrorSeverity::info, P::info, "[ScreenCapture] Failed to initialize screen capture",
         "Velko INFO: [ScreenCapture:1002] INFO: Failed to initialize screen capture"},
        {ErrorSeverity::warning, P::error, "[ScreenCapture] Failed to initialize screen capture",
         "Velko WARNING: [ScreenCapture:1002] WARNING: Failed to initialize screen capture"},
        {ErrorSeverity::error, P::error, "[ScreenCapture:1002] Failed to initialize screen capture",
         "Velko ERROR: [ScreenCapture:1002] ERROR: Failed to initialize screen capture"},
        {ErrorSeverity::critical, P::fault,
         "[ScreenCapture:1002] Failed to initialize screen capture",
         "Velko CRITICAL: [ScreenCapture:1002] CRITICAL: Failed to initialize screen capture"},
    };
    for (const auto& c : cases) {
        // Cleared for every case, so the size check and index 0 see only this severity's output.
        log.clear();
        manager.logError(makeError(c.severity));
        ASSERT_EQ(log.systemLines().size(), 1u);
        EXPECT_EQ(log.systemLines()[0].first, c.priority);
        EXPECT_EQ(log.systemLines()[0].second, c.systemLine);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.consoleLine});
    }
}

// The underlying error's first field goes to the system log at error priority and its second to
// the console, even when the report itself is only info.
TEST_F(ErrorManagerTest, UnderlyingErrorAddsASecondLineToEachLogEvenAtInfo) {
    auto error = makeError(ErrorSeverity::info);
    error.underlyingError =
        UnderlyingError{"The display is not available.", "CaptureError(code: 3)"};
    manager.logError(error);
    ASSERT_EQ(log.systemLines().size(), 2u);
    EXPECT_EQ(log.systemLines()[1].first, SystemLog::Priority::error);
    EXPECT_EQ(log.systemLines()[1].second,
              "Underlying error details: The display is not available.");
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1], "Underlying error: CaptureError(code: 3)");
}

// After 21 reports, the 20 newest are kept with the newest first, so "report 1" is dropped, the
// front is "report 21" and the back is "report 2".
TEST_F(ErrorManagerTest, KeepsTheNewestTwentyNewestFirstOnTheMainLoop) {
    for (int i = 1; i <= 21; ++i)
        manager.handleError(makeError(ErrorSeverity::info, "report " + std::to_string(i)));
    EXPECT_TRUE(manager.recentErrors().empty());  // recorded only when the main loop runs
    loop.runUntilIdle();
    ASSERT_EQ(manager.recentErrors().size(), 20u);
    EXPECT_EQ(manager.recentErrors().front().message, "report 21");
    EXPECT_EQ(manager.recentErrors().back().message, "report 2");
}

// Info and warning reports show no tip. Error and critical reports show a warning tip 480 wide
// with no source, and a suggestion, when present, follows the message after a blank line.
TEST_F(ErrorManagerTest, OnlyErrorsAndCriticalsBecomeWarningTips) {
    manager.handleError(makeError(ErrorSeverity::info));
    manager.handleError(makeError(ErrorSeverity::warning));
    manager.handleError(makeError(ErrorSeverity::error, "Plain message"));
    manager.handleError(makeError(ErrorSeverity::critical, "With help", "Restart the app."));
    // Like the error records, tips appear only once the main loop runs.
    EXPECT_TRUE(display.tips.empty());
    loop.runUntilIdle();
    ASSERT_EQ(display.tips.size(), 2u);
    EXPECT_EQ(display.tips[0].text, "Plain message");
    EXPECT_EQ(display.tips[1].text, "With help\n\nRestart the app.");
    for (const auto& tip : display.tips) {
        EXPECT_EQ(tip.type, TipModel::TipType::warning);
        EXPECT_EQ(tip.maxWidth, 480);
        EXPECT_FALSE(tip.source);
    }
}

// A critical 6004 camera error logs its notice during handleError, before the callback runs. A
// 6000 permission denial logs its notice only from the loop. A 6004 error at plain error severity
// logs no notice at all.
TEST_F(ErrorManagerTest, RecoveryNoticesAndTheCallbackRunInTheirOrder) {
    std::vector<std::string> events;
    manager.onErrorOccurred = [&](const VelkoError& error) {
        events.push_back("callback " + std::to_string(error.code));
        // Records the number of console lines at the moment the callback runs, which proves
        // whether the notice came before it.
        events.push_back("lines so far " + std::to_string(log.lines().size()));
    };

    manager.handleError(
        {ErrorDomain::camera, 6004, ErrorSeverity::critical, "Eye tracker failed", {}, {}, {}});
    EXPECT_TRUE(log.contains(
        "ErrorManager: Considering recovery for critical camera error (code: 6004). Disabling feature might be necessary."));
    // The notice came before the callback: two lines (console + notice) when it ran.
    EXPECT_EQ(events, (std::vector<std::string>{"callback 6004", "lines so far 2"}));

    log.clear();
    manager.handleError(
        {ErrorDomain::permissions, 6000, ErrorSeverity::warning, "Camera denied", {}, {}, {}});
    const std::string notice =
        "ErrorManager: Detected camera permission denial (code 6000). User message should guide to settings.";
    EXPECT_FALSE(log.contains(notice));  // only after the reporting call has returned
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains(notice));

    log.clear();
    manager.handleError(
        {ErrorDomain::camera, 6004, ErrorSeverity::error, "Eye tracker failed", {}, {}, {}});
    loop.runUntilIdle();
    EXPECT_EQ(log.lines().size(), 1u);  // the console line alone: no recovery rule applies
}

// Reports from another thread are queued for the main loop in the order they were made. The recent
// list is newest first, so its front is "worker 4", while tips keep arrival order, so the first
// tip is "worker 0".
TEST_F(ErrorManagerTest, ReportsFromOtherThreadsAreRecordedInOrder) {
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            manager.handleError(makeError(ErrorSeverity::error, "worker " + std::to_string(i)));
    });
    // Joining first guarantees that all five reports are queued before the loop runs.
    worker.join();
    loop.runUntilIdle();
    ASSERT_EQ(manager.recentErrors().size(), 5u);
    EXPECT_EQ(manager.recentErrors().front().message, "worker 4");
    ASSERT_EQ(display.tips.size(), 5u);
    EXPECT_EQ(display.tips.front().text, "worker 0");
}

}  // namespace
}  // namespace velko
