/*
 * Tests how the speech manager recovers from recognition errors delivered through the scripted
 * task: the kind of error chooses the plan, from timed retries for a busy service and a
 * half-second restart after a timeout in continuous mode, through a one-second restart after an
 * interruption and a rebuilt recognizer with a two-second restart after an audio system error, to
 * an immediate stop for unknown codes. revokePermission makes every later restart fail, which
 * shows when a planned restart runs and what giving up does. Further tests check that pausing,
 * stopping, signing out or a new Listen keeps earlier plans and let-go tasks from touching the
 * current session.
 */
#include "SpeechManagerFixture.h"
#include "speech/SpeechToTextError.h"

namespace velko::test {
namespace {

class SpeechRecoveryTest : public SpeechManagerTest {
protected:
    // Restarts fail from now on: the user has revoked the permission.
    void revokePermission() {
        // Both the present status and the answer to a new request are denied, so a restart fails
        // whether it checks or asks.
        recognizers.setAuthorizationStatus(SpeechAuthorizationStatus::denied);
        recognizers.setAnswerToRequest(SpeechAuthorizationStatus::denied);
    }

    // collectErrors writes to speechManager, so it must run after the manager exists, as after
    // listen().
    std::vector<std::exception_ptr> reported;
    void collectErrors() {
        speechManager->onError = [this](std::exception_ptr error) { reported.push_back(error); };
    }
};

// Busy service: retries 1, 2, 4, 8, 10 and 10 seconds apart, then gives up.
TEST_F(SpeechRecoveryTest, ABusyServiceIsRetriedWithGrowingDelaysThenGivenUp) {
    listen();
    collectErrors();
    revokePermission();
    // Permission is revoked first, so every retry fails and the test can count the retries by
    // their failure line.
    task().deliverError(216, "Service busy");
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("🔄 [SPEECH DEBUG] Recognition service busy - scheduling retry"));

    const std::string failed =
        "❌ [SPEECH DEBUG] Retry failed: Speech recognition permission denied";
    size_t attempts = 0;
    // Each step stops 0.01 s before the retry is due, checks that no new failure is logged, then
    // reaches the due time. The delays add up to 35 s, the time the busy case takes to give up
    // below.
    for (double delay : {1.0, 2.0, 4.0, 8.0, 10.0, 10.0}) {
        loop.advance(seconds(delay - 0.01));
        EXPECT_EQ(log.count(failed), attempts) << "before the retry after " << delay << " s";
        loop.advance(seconds(0.01));
        EXPECT_EQ(log.count(failed), ++attempts) << "the retry after " << delay << " s";
    }
    EXPECT_TRUE(log.contains("❌ [SPEECH DEBUG] Max retry attempts reached"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(reported[0]), SpeechToTextError);
    // A further minute brings no seventh retry, and the task count stays at one because no retry
    // got past the denied permission to start a task.
    loop.advance(seconds(60));
    EXPECT_EQ(log.count(failed), 6u);
    EXPECT_EQ(taskCount(), 1u);
}

// Stop comes at 1 s, just after the first retry has failed, so exactly one failure is ever logged.
TEST_F(SpeechRecoveryTest, StopEndsTheRetries) {
    auto& manager = listen();
    revokePermission();
    task().deliverError(216);
    loop.advance(seconds(1.0));
    manager.stopRecognition();
    loop.advance(seconds(60));
    EXPECT_EQ(log.count("Retry failed"), 1u);
}

// With permission still granted, the retry at 1 s succeeds and starts a second task while coaching
// mode stays on.
TEST_F(SpeechRecoveryTest, ARetryThatWorksStartsANewSessionWithTheSameCoaching) {
    auto& manager = listen();
    task().deliverError(216);
    loop.advance(seconds(1.0));
    EXPECT_EQ(taskCount(), 2u);
    EXPECT_TRUE(manager.isCoachingModeEnabled());
    EXPECT_TRUE(manager.isRecognizing().get());
}

TEST_F(SpeechRecoveryTest, TimeoutsRestartHalfASecondLaterInContinuousMode) {
    // Both codes take the timeout path; each pass builds a new manager, and the task count is
    // taken before because the recognizer keeps the tasks of earlier managers.
    for (int64_t code : {203, 1101}) {
        auto& manager = makeManager();
        listen();
        const size_t before = taskCount();
        task().deliverError(code, "Timed out");
        loop.advance(seconds(0.49));
        EXPECT_EQ(taskCount(), before) << code;
        loop.advance(seconds(0.01));
        EXPECT_EQ(taskCount(), before + 1) << code;
        EXPECT_TRUE(manager.isCoachingModeEnabled());
        EXPECT_TRUE(log.contains(
            "🔄 [SPEECH DEBUG] Continuous mode: timeout is normal, restarting recognition"));
    }
}

TEST_F(SpeechRecoveryTest, ATimeoutEndsASingleShotSession) {
    auto& manager = makeManager();
    // false starts a single-shot session, in which a timeout counts as the end of recognition
    // rather than a cause to restart.
    manager.startRecognition(false);
    loop.runUntilIdle();
    task().deliverError(1101);
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("🔄 [SPEECH DEBUG] Single-shot mode: treating timeout as completion"));
    EXPECT_FALSE(manager.isRecognizing().get());
}

TEST_F(SpeechRecoveryTest, AnErrorRescuesTheLastAcceptedText) {
    listen();
    // The error arrives with a partial still pending; that text is turned into a capitalised batch
    // before the error is handled.
    partialResult("we need a decision");
    task().deliverError(203);
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("🔄 [SPEECH DEBUG] Processing last partial before error handling"));
    EXPECT_EQ(batches, (std::vector<std::string>{"We need a decision"}));
}

TEST_F(SpeechRecoveryTest, AnInterruptionRestartsASecondLaterOrReportsWhyNot) {
    auto& manager = listen();
    collectErrors();
    task().deliverError(301);
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("🔄 [SPEECH DEBUG] Network/audio interruption - attempting restart"));
    EXPECT_TRUE(log.contains("🔄 [SPEECH DEBUG] Handling audio interruption"));
    // The capture is stopped at once, before the restart planned for one second later starts a
    // second task.
    EXPECT_EQ(audio.captures()[0]->stopCount(), 1);  // cleaned up at once
    loop.advance(seconds(1.0));
    EXPECT_EQ(taskCount(), 2u);
    EXPECT_TRUE(log.contains("✅ [SPEECH DEBUG] Recovered from audio interruption"));

    revokePermission();
    // Code 300 takes the same interruption path, but the restart now fails on the denied
    // permission, is reported once and leaves recognition off.
    task().deliverError(300);
    loop.advance(seconds(1.0));
    EXPECT_TRUE(
        log.contains("❌ [SPEECH DEBUG] Failed to recover from audio interruption: "
                     "Speech recognition permission denied"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FALSE(manager.isRecognizing().get()) << "recovery gave up";
}

TEST_F(SpeechRecoveryTest, AnAudioSystemErrorRebuildsTheRecognizerAndRestartsAfterTwoSeconds) {
    listen();
    log.clear();
    // The recognizer is rebuilt at once, as the initialisation line shows, while the new task
    // waits the full two seconds.
    task().deliverError(1, "Audio engine failed");
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("🔄 [SPEECH DEBUG] Audio system error - reinitializing"));
    EXPECT_TRUE(log.contains("🎤 [SPEECH] Speech recognizer initialized for locale: en-US"));
    loop.advance(seconds(1.99));
    EXPECT_EQ(taskCount(), 1u);
    loop.advance(seconds(0.01));
    EXPECT_EQ(taskCount(), 2u);
    EXPECT_TRUE(log.contains("✅ [SPEECH DEBUG] Recovered from audio system error"));
}

TEST_F(SpeechRecoveryTest, AnUnknownErrorStopsRecognitionAndIsReported) {
    auto& manager = listen();
    collectErrors();
    log.clear();
    task().deliverError(1700, "Something broke");
    loop.runUntilIdle();
    EXPECT_TRUE(loggedInOrder({
        "❌ [SPEECH DEBUG] Recognition error: Something broke (code: 1700)",
        "🔄 [SPEECH DEBUG] Unknown error - using general recovery",
        "🔄 [SPEECH DEBUG] Handling general error: Something broke",
        "❌ [SPEECH DEBUG] Error is not recoverable - stopping recognition",
        "SpeechToTextManager: Stopped speech recognition",
    }));
    EXPECT_FALSE(manager.isRecognizing().get());
    ASSERT_EQ(reported.size(), 1u);
    // If the reported exception is of another type, it escapes the try block and fails the test.
    try {
        std::rethrow_exception(reported[0]);
    } catch (const RecognitionTaskError& error) {
        EXPECT_EQ(error.code(), 1700);
        EXPECT_STREQ(error.what(), "Something broke");
    }
}

// However recovery gives up (the retries run out, a restart fails, the error cannot be mended),
// recognition stops rather than seeming to listen, and the user is told once, in the tip's text.
TEST_F(SpeechRecoveryTest, RecoveryThatGivesUpStopsRecognitionAndTellsTheUserOnce) {
    // givesUpAfter is the virtual time from the error until the planned restart fails: 35 s of
    // busy retries, 0.5 s for a timeout, 1 s for an interruption, 2 s for code 2, and none for the
    // unknown code, which stops at once.
    struct Case {
        int64_t code;
        Duration givesUpAfter;
        std::string shown;
    };
    const std::string denied = "Speech recognition stopped: Speech recognition permission denied";
    const std::vector<Case> cases{
        {216, seconds(35.0), denied},
        {203, seconds(0.5), denied},
        {301, seconds(1.0), denied},
        {2, seconds(2.0), denied},
        {1700, seconds(0.0), "Speech recognition stopped: Something broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Permission is granted again for each pass, since the previous pass revoked it.
        recognizers.setAuthorizationStatus(SpeechAuthorizationStatus::authorized);
        auto& manager = makeManager();
        listen();
        collectErrors();
        reported.clear();
        const size_t before = errors.recentErrors().size();
        revokePermission();
        task().deliverError(c.code, "Something broke");
        loop.advance(c.givesUpAfter);
        loop.runUntilIdle();
        EXPECT_FALSE(manager.isRecognizing().get());
        EXPECT_FALSE(manager.isCoachingModeEnabled());
        EXPECT_EQ(reported.size(), 1u);
        ASSERT_EQ(errors.recentErrors().size(), before + 1);
        // Index 0 is checked after one addition, and in the last pass it must be that pass's own
        // message, so the newest shown error comes first.
        EXPECT_EQ(errors.recentErrors()[0].message, c.shown);
        EXPECT_EQ(errors.recentErrors()[0].severity, ErrorSeverity::error);
        // A minute later no second message has appeared, so the user is told only once.
        loop.advance(seconds(60));
        EXPECT_EQ(errors.recentErrors().size(), before + 1);
    }
}

// A recovery under way when the user pauses restarts nothing: no task and no new capture (the
// microphone back on) until Resume, which starts one session.
TEST_F(SpeechRecoveryTest, APauseMeanwhileKeepsRecoveryFromRestarting) {
    // Each of these codes plans a restart. While paused, recognition still reports itself as on,
    // yet 15 s, longer than any planned delay, start neither a task nor a capture.
    for (int64_t code : {2, 203, 216, 301}) {
        SCOPED_TRACE(code);
        auto& manager = makeManager();
        listen();
        task().deliverError(code, "Speech decoding failed");
        loop.runUntilIdle();
        manager.pauseContinuousMode();
        const size_t tasks = taskCount();
        const size_t captures = audio.captures().size();
        loop.advance(seconds(15));
        EXPECT_EQ(taskCount(), tasks);
        EXPECT_EQ(audio.captures().size(), captures) << "no capture started";
        EXPECT_TRUE(manager.isRecognizing().get());

        manager.resumeContinuousMode();
        loop.advance(seconds(15));
        EXPECT_EQ(taskCount(), tasks + 1);
        EXPECT_TRUE(manager.isRecognizing().get());
    }
}

// What a recovery planned belongs to the session it mends: Done, the user signing out or the
// recovery giving up ends it, and a Listen soon after starts one session that no restart or
// retry planned before replaces, stops or reports on.
TEST_F(SpeechRecoveryTest, WhatARecoveryPlannedEndsWithItsSession) {
    using End = void (SpeechToTextManager::*)();
    struct Case {
        const char* what;
        std::vector<int64_t> errors;
        End end;
    };
    const std::vector<Case> cases{
        {"timeout, Done", {203}, &SpeechToTextManager::stopContinuousMonitoring},
        {"busy, Done", {216}, &SpeechToTextManager::stopContinuousMonitoring},
        {"interruption, Done", {301}, &SpeechToTextManager::stopContinuousMonitoring},
        {"audio system, Done", {2}, &SpeechToTextManager::stopContinuousMonitoring},
        {"busy, sign-out", {216}, &SpeechToTextManager::stopAndDiscard},
        {"interruption, sign-out", {301}, &SpeechToTextManager::stopAndDiscard},
        {"busy, then an error that gives up", {216, 1700}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recognizers.setAuthorizationStatus(SpeechAuthorizationStatus::authorized);
        auto& manager = makeManager();
        listen();
        collectErrors();
        reported.clear();
        // All errors of a case go to the same latest task before the loop runs any of them.
        for (int64_t code : c.errors) task().deliverError(code, "Speech decoding failed");
        loop.runUntilIdle();
        if (c.end) (manager.*c.end)();
        ASSERT_FALSE(manager.isRecognizing().get());
        const size_t errorsShown = errors.recentErrors().size();
        reported.clear();

        listen();
        // A planned restart would now fail: it would stop the new session and say so.
        revokePermission();
        const size_t tasks = taskCount();
        log.clear();
        // Fifteen seconds pass every delay planned before, so any leftover restart or retry would
        // show here as a task, a log line, a report or a shown error.
        loop.advance(seconds(15));
        EXPECT_TRUE(manager.isRecognizing().get());
        EXPECT_EQ(taskCount(), tasks);
        EXPECT_FALSE(log.contains("Retry failed"));
        EXPECT_FALSE(log.contains("Failed to re"));
        EXPECT_TRUE(reported.empty());
        EXPECT_EQ(errors.recentErrors().size(), errorsShown);
    }
}

// A task the manager let go may still report; that must not touch the session that followed.
TEST_F(SpeechRecoveryTest, ReportsOfLetGoTasksAreIgnored) {
    auto& manager = listen();
    // The first task is kept before pausing lets it go; its late error and final words must change
    // neither the log, the task count nor the transcript.
    auto first = english->latestTask();
    manager.pauseContinuousMode();
    first->deliverError(301, "Cancelled");
    first->deliverFinal("late words");
    loop.advance(seconds(5));
    EXPECT_EQ(taskCount(), 1u);
    EXPECT_FALSE(log.contains("Recognition error"));
    EXPECT_EQ(manager.currentTranscript().get(), "");

    manager.resumeContinuousMode();
    loop.runUntilIdle();
    // After Resume a second task is running; a busy report from the first task schedules no retry,
    // so five seconds later there are still two tasks.
    first->deliverError(216);
    loop.advance(seconds(5));
    EXPECT_EQ(taskCount(), 2u);
    EXPECT_TRUE(manager.isRecognizing().get());
}

TEST_F(SpeechRecoveryTest, AnErrorAfterStopRestartsNothingButTheLastWordsStillArrive) {
    auto& manager = listen();
    partialResult("one last thing");
    auto stopped = english->latestTask();
    manager.stopContinuousMonitoring();
    // The error comes from the task that Stop let go, so no restart is planned and the task count
    // stays at one.
    stopped->deliverError(301);
    loop.advance(seconds(3));
    EXPECT_EQ(taskCount(), 1u);
    EXPECT_FALSE(manager.isRecognizing().get());
    // The silence timer outlives Stop and rescues the text.
    EXPECT_EQ(batches, (std::vector<std::string>{"One last thing"}));
}

}  // namespace
}  // namespace velko::test
