/*
 * Turns recogniser errors into recovery steps. Each error code chooses between stopping, a delayed
 * restart of the session, a retry loop with growing delays, or rebuilding the recognizer before a
 * restart. Every delayed step goes through delayed_ and is wrapped by lifetime_.guard, so it does
 * nothing once this object is gone, and it checks isListening() again when it runs. A restart that
 * fails ends in giveUp, which stops the session, reports the stop and passes the exception to
 * onError.
 */
#include "speech/RecognitionRecovery.h"

#include <algorithm>
#include <array>

#include "speech/SpeechLog.h"
#include "speech/SpeechToTextError.h"

namespace velko {

namespace {

constexpr double kBusyRetryDelay = 1.0;
constexpr double kGeneralRetryDelay = 2.0;
constexpr double kMaxRetryDelay = 10.0;
// Delays 1, 2, 4, 8, 10 and 10 s: after the sixth failed retry the service is not coming back.
constexpr int kMaxRetryAttempts = 6;
constexpr double kTimeoutRestartDelay = 0.5;
constexpr double kInterruptionRestartDelay = 1.0;
constexpr double kAudioSystemRestartDelay = 2.0;
constexpr std::array<int64_t, 7> kRecoverableCodes{203, 1101, 1, 2, 216, 300, 301};

}  // namespace

RecognitionRecovery::RecognitionRecovery(Dependencies dependencies)
    : session_(dependencies.session),
      results_(dependencies.results),
      recognizer_(dependencies.recognizer),
      delayed_(dependencies.loop) {
    // A restart or retry planned for a session ends with it (Done, sign-out, giving up): run
    // later, it would restart, or stop and report on, the session of the next Listen.
    sessionEnd_ = session_.isRecognizing().subscribe(lifetime_.guard([this](bool recognizing) {
        if (!recognizing) delayed_.cancelAll();
    }));
}

void RecognitionRecovery::handleRecognitionError(const RecognitionError& error) {
    // This runs first for every code, so the partial text heard before the error is handled before
    // any recovery step.
    results_.processLastPartialBeforeError();
    switch (error.code) {
        case 1:
        case 2:
            logSpeechDebug("🔄", "Audio system error - reinitializing");
            handleAudioSystemError();
            return;
        case 203:
        case 1101:
            logSpeechDebug("🔄", "Recognition timeout/server error - attempting recovery");
            handleRecognitionTimeout();
            return;
        case 216:
            logSpeechDebug("🔄", "Recognition service busy - scheduling retry");
            scheduleRecognitionRetry(kBusyRetryDelay);
            return;
        case 300:
        case 301:
            logSpeechDebug("🔄", "Network/audio interruption - attempting restart");
            handleAudioInterruption();
            return;
        default:
            logSpeechDebug("🔄", "Unknown error - using general recovery");
            handleGeneralError(error);
    }
}

void RecognitionRecovery::handleRecognitionTimeout() {
    // In single-shot mode the session just stops, with no report to the recognizer and no call to
    // onError.
    if (!session_.isContinuousMode().get()) {
        logSpeechDebug("🔄", "Single-shot mode: treating timeout as completion");
        session_.stopRecognition();
        return;
    }
    logSpeechDebug("🔄", "Continuous mode: timeout is normal, restarting recognition");
    delayed_.after(seconds(kTimeoutRestartDelay), lifetime_.guard([this] {
        if (!isListening()) return;
        try {
            session_.restart();
        } catch (const std::exception& error) {
            logSpeechDebug("❌", std::string("Failed to restart after timeout: ") + error.what());
            // The caught exception is passed on unchanged, so onError sees the restart's own
            // failure.
            giveUp(std::current_exception(), error.what());
        }
    }));
}

void RecognitionRecovery::scheduleRecognitionRetry(double delay, int attempt) {
    // Listening is checked before scheduling and again in retryRecognition, since the user may
    // stop during the delay.
    if (!isListening()) return;
    delayed_.after(seconds(delay),
                   lifetime_.guard([this, delay, attempt] { retryRecognition(delay, attempt); }));
}

void RecognitionRecovery::retryRecognition(double delay, int attempt) {
    if (!isListening()) return;
    try {
        session_.restart();
    } catch (const std::exception& error) {
        logSpeechDebug("❌", std::string("Retry failed: ") + error.what());
        // Each failure doubles the delay, up to 10 s. Starting from the general 2 s, the retries
        // wait 2, 4, 8, 10, 10 s and so on.
        const double next = std::min(delay * 2, kMaxRetryDelay);
        // A failing retry at or past attempt six gives up with the restart's exception instead of
        // scheduling another.
        if (attempt >= kMaxRetryAttempts) {
            logSpeechDebug("❌", "Max retry attempts reached");
            giveUp(std::current_exception(), error.what());
            return;
        }
        scheduleRecognitionRetry(next, attempt + 1);
    }
}

void RecognitionRecovery::handleAudioInterruption() {
    logSpeechDebug("🔄", "Handling audio interruption");
    session_.cleanupRecognitionState();
    recoverAfter(kInterruptionRestartDelay, "audio interruption");
}

void RecognitionRecovery::handleAudioSystemError() {
    logSpeechDebug("🔄", "Handling audio system error");
    session_.cleanupRecognitionState();
    // The recognizer is rebuilt at once; only the restart waits the two seconds.
    recognizer_.createRecognizer();
    recoverAfter(kAudioSystemRestartDelay, "audio system error");
}

// Restarts after `delay` unless the user has stopped by then; a failure ends recovery.
void RecognitionRecovery::recoverAfter(double delay, const std::string& what) {
    delayed_.after(seconds(delay), lifetime_.guard([this, what] {
        if (!isListening()) return;
        try {
            session_.restart();
            logSpeechDebug("✅", "Recovered from " + what);
        } catch (const std::exception& error) {
            logSpeechDebug("❌", "Failed to recover from " + what + ": " + error.what());
            giveUp(std::current_exception(), error.what());
        }
    }));
}

void RecognitionRecovery::handleGeneralError(const RecognitionError& error) {
    logSpeechDebug("🔄", "Handling general error: " + error.description);
    // The code is looked up in kRecoverableCodes. A match retries after 2 s through the same
    // doubling retry loop as a busy service.
    const bool recoverable = std::find(kRecoverableCodes.begin(), kRecoverableCodes.end(),
                                       error.code) != kRecoverableCodes.end();
    if (recoverable) {
        logSpeechDebug("🔄", "Error is recoverable - attempting recovery");
        scheduleRecognitionRetry(kGeneralRetryDelay);
        return;
    }
    logSpeechDebug("❌", "Error is not recoverable - stopping recognition");
    // A code outside the list is wrapped in RecognitionTaskError, so onError receives it as an
    // exception.
    giveUp(std::make_exception_ptr(RecognitionTaskError(error)), error.description);
}

// Listening that hears nothing must not look like listening: recognition stops for good, so the
// toolbar leaves it, and the next Listen starts anew.
void RecognitionRecovery::giveUp(std::exception_ptr error, const std::string& description) {
    session_.stopRecognition();
    recognizer_.reportRecognitionStopped(description);
    // onError is optional and is called last, after the session has stopped and the stop has been
    // reported.
    if (onError) onError(std::move(error));
}

}  // namespace velko
