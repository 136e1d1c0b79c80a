/*
 * Tests APICallSessionTracker. The tracker opens a session when microphone recording starts and
 * closes it when recording stops or the panel is hidden, logging each call it records and a report
 * when the session ends. The fixture posts notifications through a NotificationCenter and drains a
 * ManualMainLoop after each, so the tracker's handlers have run by the time a test checks its
 * state. Time only moves through loop.advance, so durations, offsets and rates in the log are
 * exact. record() always sends the same source, method and model, while linesFrom() cuts the
 * captured log so a whole block can be compared at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "llm/APICallSessionTracker.h"
#include "model/SmartPanelNotifications.h"
#include "platform/ManualMainLoop.h"
#include "platform/text/Uuid.h"
#include "support/Lines.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using Tracker = APICallSessionTracker;

// The separator that opens and closes the session report.
constexpr const char* kRule = "=====================================";

class APICallSessionTrackerTest : public testing::Test {
protected:
    // With a user signed in, record() with no explicit user ID is attributed to user-7; the user
    // test clears this.
    APICallSessionTrackerTest() { users.set(SignedInUser{"user-7", "dana@example.com"}); }

    // The tracker's state only reflects the notification after the loop has run, so every check
    // follows the drain.
    void post(const Channel<NoPayload>& channel) {
        center.post(channel);
        loop.runUntilIdle();
    }

    // Success is always true here, and a missing userId leaves the choice of user to the tracker.
    void record(int64_t in, int64_t out, double cost, int64_t ms,
                std::optional<std::string> userId = std::nullopt) {
        tracker.recordAPICall("ContextStore.cpp", "analyzeConversationWithCustomPrompt",
                              "gpt-4o-mini", in, out, cost, ms, true, std::move(userId));
        loop.runUntilIdle();
    }

    // The lines logged from the first one that starts with `first`.
    std::vector<std::string> linesFrom(const std::string& first) const {
        const auto lines = log.lines();
        auto start = std::find_if(lines.begin(), lines.end(),
                                  [&](const auto& line) { return line.starts_with(first); });
        return {start, lines.end()};
    }

    ManualMainLoop loop;
    test::LogCapture log;
    NotificationCenter center;
    SettableCurrentUser users;
    // Declared last, so the loop, center and users exist before the tracker is built and are
    // destroyed after it.
    Tracker tracker{loop, center, users};
};

TEST_F(APICallSessionTrackerTest, SessionRunsFromRecordingStartToStopAndReportsItsCalls) {
    post(panel_notifications::microphoneRecordingStarted);
    ASSERT_TRUE(tracker.isTrackingSession().get());
    const std::string id = tracker.currentSessionId().value_or("");
    EXPECT_TRUE(Uuid::isValid(id));
    EXPECT_TRUE(test::hasLine(log.lines(), "🎯 [API TRACKER] Started tracking session: " + id));
    // The one pending timer is the session's clock, and stopping the session removes it.
    EXPECT_EQ(loop.pendingTimerCount(), 1u);

    loop.advance(20s);
    record(100, 50, 0.0123, 300);
    EXPECT_EQ(
        linesFrom("🕐"),
        (std::vector<std::string>{
            "🕐 [API TRACKER] First API call recorded at 2026-01-05 09:00:20 +0000",
            "📡 [API TRACKER] Call #1 at 00:00", "   User ID: user-7", "   Source: ContextStore.cpp",
            "   Method: analyzeConversationWithCustomPrompt", "   Model: gpt-4o-mini",
            "   Tokens: 100→50 (150 total)", "   Cost: $0.0123", "   Response time: 300ms",
            "   Success: true", "   Session calls/min: 1.0"}));  // 20 s count as a whole minute

    // The duration becomes 20 + 130 = 150 s; the second call lands 130 s after the first, at
    // 02:10, and the rate is 2 calls over 2.5 minutes, which gives 0.8.
    loop.advance(130s);
    EXPECT_DOUBLE_EQ(tracker.sessionDuration().get(), 150.0);
    record(200, 100, 0.02, 400);
    EXPECT_TRUE(test::hasLine(log.lines(), "📡 [API TRACKER] Call #2 at 02:10"));
    EXPECT_TRUE(test::hasLine(log.lines(), "   Session calls/min: 0.8"));

    post(panel_notifications::microphoneRecordingStopped);
    EXPECT_FALSE(tracker.isTrackingSession().get());
    EXPECT_EQ(loop.pendingTimerCount(), 0u);
    // Report totals: cost 0.0123 + 0.02 = 0.0323, tokens 150 + 300 = 450, and mean latency (300 +
    // 400) / 2 = 350 ms.
    EXPECT_EQ(linesFrom("🎯 [API TRACKER] Ended"),
              (std::vector<std::string>{
                  "🎯 [API TRACKER] Ended tracking session: " + id,
                  "🎯 [API TRACKER] Session duration: 150.0s",
                  "🎯 [API TRACKER] Total API calls in session: 2",
                  "🎯 [API TRACKER] Session calls per minute: 0.8",
                  "",
                  "📊 [API TRACKER] SESSION REPORT",
                  kRule,
                  "Session ID: " + id,
                  "Duration: 150.0s (2.50 minutes)",
                  "Total API calls: 2",
                  "Calls per minute: 0.8",
                  "Total cost: $0.0323",
                  "Total tokens: 450",
                  "Average response time: 350ms",
                  "",
                  "Call Timeline:",
                  "  1. [00:00] ContextStore.cpp.analyzeConversationWithCustomPrompt - 150 "
                  "tokens, $0.0123",
                  "  2. [02:10] ContextStore.cpp.analyzeConversationWithCustomPrompt - 300 "
                  "tokens, $0.0200",
                  kRule,
                  ""}));
}

TEST_F(APICallSessionTrackerTest, ReportAveragesAndTotalsAndStaysFiniteForAnEmptySession) {
    post(panel_notifications::microphoneRecordingStarted);
    record(100, 50, 0.001, 300);
    record(200, 100, 0.002, 400);
    // Latencies 300, 400 and 501 average 400.33, which prints as 400 ms; three calls in 30 s count
    // as one minute, giving 3.0.
    record(0, 0, 0, 501);
    loop.advance(30s);
    // Hiding the panel ends the session and prints the report, as a stop does.
    post(panel_notifications::hideSmartPanel);
    EXPECT_TRUE(test::hasLine(log.lines(), "Total tokens: 450"));
    EXPECT_TRUE(test::hasLine(log.lines(), "Average response time: 400ms"));
    EXPECT_TRUE(test::hasLine(log.lines(), "Calls per minute: 3.0"));

    log.clear();
    post(panel_notifications::microphoneRecordingStarted);
    post(panel_notifications::microphoneRecordingStopped);
    const auto lines = log.lines();
    // With no calls, the totals print as zeros, the average is 0 ms rather than a division by
    // zero, and the timeline is left out.
    EXPECT_TRUE(test::hasLine(lines, "Total cost: $0.0000"));
    EXPECT_TRUE(test::hasLine(lines, "Total tokens: 0"));
    EXPECT_TRUE(test::hasLine(lines, "Average response time: 0ms"));
    EXPECT_FALSE(test::hasLine(lines, "Call Timeline:"));
    // Ended before its first clock tick: the rate counts one minute, never nan.
    EXPECT_TRUE(test::hasLine(lines, "🎯 [API TRACKER] Session calls per minute: 0.0"));
}

TEST_F(APICallSessionTrackerTest, SessionEndedBeforeItsFirstTickPrintsAFiniteRate) {
    post(panel_notifications::microphoneRecordingStarted);
    record(10, 5, 0.001, 120);
    record(10, 5, 0.001, 130);
    post(panel_notifications::microphoneRecordingStopped);
    EXPECT_TRUE(test::hasLine(log.lines(), "🎯 [API TRACKER] Session duration: 0.0s"));
    // A duration of zero counts as one minute, so two calls give 2.0.
    EXPECT_TRUE(test::hasLine(log.lines(), "🎯 [API TRACKER] Session calls per minute: 2.0"));
}

TEST_F(APICallSessionTrackerTest, RepeatedStartsAndStopsChangeNothing) {
    center.post(panel_notifications::microphoneRecordingStarted);
    // Two starts drained in one turn still open one session with one timer.
    center.post(panel_notifications::microphoneRecordingStarted);  // same turn of the main loop
    loop.runUntilIdle();
    const auto id = tracker.currentSessionId();
    EXPECT_EQ(log.count("Started tracking session"), 1u);
    EXPECT_EQ(loop.pendingTimerCount(), 1u);
    record(1, 1, 0, 100);
    // A start during a session keeps its ID and its calls.
    post(panel_notifications::microphoneRecordingStarted);
    EXPECT_EQ(tracker.currentSessionId(), id);
    EXPECT_EQ(tracker.totalSessionCalls().get(), 1);

    // The toolbar's stop with nothing heard: both names in one turn end the session once.
    center.post(panel_notifications::microphoneRecordingStopped);
    center.post(panel_notifications::hideSmartPanel);
    loop.runUntilIdle();
    EXPECT_EQ(log.count("Ended tracking session"), 1u);
    EXPECT_EQ(log.count("SESSION REPORT"), 1u);

    // Hiding the panel while listening goes on ends the session; the later stop finds none.
    post(panel_notifications::microphoneRecordingStarted);
    post(panel_notifications::hideSmartPanel);
    EXPECT_FALSE(tracker.isTrackingSession().get());
    post(panel_notifications::microphoneRecordingStopped);
    EXPECT_EQ(log.count("Ended tracking session"), 2u);
    EXPECT_EQ(log.count("SESSION REPORT"), 2u);
}

TEST_F(APICallSessionTrackerTest, OffsetsCountFromTheFirstCallEverRecorded) {
    // A call outside a session is counted and sets the first-call time, but no rate line is logged
    // for it.
    record(10, 10, 0, 100);  // not tracking: counted, but no rate line
    EXPECT_EQ(tracker.totalSessionCalls().get(), 1);
    EXPECT_FALSE(test::hasLineStartingWith(log.lines(), "   Session calls/min"));

    loop.advance(125s);
    post(panel_notifications::microphoneRecordingStarted);
    // Starting a session clears the call list and the count.
    EXPECT_TRUE(tracker.currentSessionCalls().get().empty());
    EXPECT_EQ(tracker.totalSessionCalls().get(), 0);
    record(10, 10, 0, 100);
    // Offsets count from the call made 125 s earlier, before the session, so this one is at 02:05,
    // and the first-call line is not logged again.
    EXPECT_TRUE(test::hasLine(log.lines(), "📡 [API TRACKER] Call #1 at 02:05"));
    EXPECT_TRUE(test::hasLine(log.lines(), "   Session calls/min: 1.0"));
    EXPECT_EQ(log.count("First API call recorded"), 1u);
    post(panel_notifications::microphoneRecordingStopped);
    EXPECT_TRUE(test::hasLineStartingWith(log.lines(), "  1. [02:05] ContextStore.cpp."));
}

TEST_F(APICallSessionTrackerTest, CallsAreRecordedForTheGivenUserOrTheSignedInOne) {
    users.set(std::nullopt);
    // With no user at all, only a warning is logged; nothing is counted and no first-call time is
    // set.
    record(10, 10, 0, 100);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"⚠️ [API TRACKER] No user ID available for tracking"});
    EXPECT_EQ(tracker.totalSessionCalls().get(), 0);
    EXPECT_EQ(tracker.firstAPICallTime().get(), std::nullopt);

    // An explicit user ID is used even when nobody is signed in.
    record(10, 10, 0, 100, "crm-user-9");
    EXPECT_TRUE(test::hasLine(log.lines(), "   User ID: crm-user-9"));
    EXPECT_EQ(tracker.totalSessionCalls().get(), 1);
}

TEST_F(APICallSessionTrackerTest, OffsetsPrintAsMinutesAndSeconds) {
    const std::vector<std::pair<double, std::string>> cases{
        {0, "00:00"}, {59.99, "00:59"}, {65.9, "01:05"}, {3725, "62:05"}, {6005, "100:05"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(Tracker::offsetText(seconds), text);
}

// Calls arrive from the request tasks of many threads; all of them land on the main loop.
TEST_F(APICallSessionTrackerTest, CallsFromManyThreadsAreEachRecorded) {
    post(panel_notifications::microphoneRecordingStarted);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 50; ++i) {
                tracker.recordAPICall("Pipeline.cpp", "analyzeConversationWithCustomPrompt",
                                      "gpt-4o", 1, 1, 0.001, 10, true);
            }
        });
    }
    // Four threads times fifty calls make 200; after the joins, draining the loop lands every one
    // of them in the session.
    for (auto& thread : threads) thread.join();
    loop.runUntilIdle();
    EXPECT_EQ(tracker.totalSessionCalls().get(), 200);
    EXPECT_EQ(tracker.currentSessionCalls().get().size(), 200u);
}

}  // namespace
}  // namespace velko
