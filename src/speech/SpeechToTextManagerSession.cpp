/*
 * Runs the lifecycle of a speech recognition session on the main loop: start, stop, pause, resume,
 * restart, and a discard that drops buffered speech. start checks the recognizer, then
 * authorization, then availability, and throws SpeechToTextError at the first that fails. It then
 * tears down the previous state, sets up audio and a new recognition task, and schedules the
 * repeating batch tick. Each task gets its id from ++lastTaskId_, and only callbacks carrying the
 * current recognitionTaskId_ reach handleRecognitionResult. Batch work runs on processingQueue_
 * through jobs_, which waitForPendingWork can block on.
 */
#include "speech/SpeechToTextManager.h"

#include "platform/MainLoopAffinity.h"
#include "speech/SpeechLog.h"
#include "speech/SpeechToTextError.h"

namespace velko {

namespace {
// Period of the repeating batch timer set in start; each tick queues one processBatch on the
// processing queue.
constexpr Duration kBatchTick = seconds(0.4);
// Wait after a successful start before the capture status line is logged.
constexpr Duration kStatusDelay = seconds(1.0);
}  // namespace

// The mode flag is set before starting, with coaching on. If startRecognition throws from one of
// start's checks, the flag stays set and the last log line is not written.
void SpeechToTextManager::startContinuousMonitoring() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    logSpeech("🔄", "Starting continuous conversation monitoring");
    logSpeech("✅", "Starting continuous mode (permissions assumed granted)");
    isContinuousMode_.set(true);
    startRecognition(true);
    logSpeech("✅", "Continuous monitoring active - will process multiple speakers");
}

// Clears the mode flag first, so pause and resume become no-ops, then releases the capture and the
// task. The batch and detection timers are left to stopRecognition or stopAndDiscard.
void SpeechToTextManager::stopContinuousMonitoring() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    logSpeech("🔄", "Stopping continuous conversation monitoring");
    isContinuousMode_.set(false);
    cleanupRecognitionState();
    isRecognizing_.set(false);
    logSpeech("✅", "Continuous monitoring stopped");
}

// Acts only in continuous mode. The task is cancelled without endAudio, and recognitionTaskId_
// becomes 0 so results still in flight from it are ignored. isRecognizing_ stays true, which is
// why resume goes through start with isRestart set.
void SpeechToTextManager::pauseContinuousMode() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    if (!isContinuousMode_.get()) return;
    logSpeech("⏸️", "Pausing continuous mode");
    if (recognitionTask_) recognitionTask_->cancel();
    recognitionTask_.reset();
    recognitionTaskId_ = 0;
    feed_->set(nullptr);
    // The microphone stops; a meeting capture keeps running until the session is replaced.
    if (capture_ && !capture_->isMeeting) stopCapture();
}

// Starts again with isRestart true, which passes the already-recognizing guard, and with coaching
// off. A std::exception from start's checks is logged here instead of reaching the caller.
void SpeechToTextManager::resumeContinuousMode() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    if (!isContinuousMode_.get()) return;
    logSpeech("▶️", "Resuming continuous mode");
    try {
        start(false, true);
    } catch (const std::exception& error) {
        logSpeech("❌", std::string("Failed to resume: ") + error.what());
    }
}

// Always a fresh start: isRestart is false, so a call while isRecognizing_ is set returns without
// doing anything.
void SpeechToTextManager::startRecognition(bool enableCoaching) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    start(enableCoaching, false);
}

// Returns whatever jobs_.waitUntilDone reports once every tracked job (batch processing, buffer
// drops) has finished or the deadline has passed.
bool SpeechToTextManager::waitForPendingWork(TimePoint deadline) {
    return jobs_.waitUntilDone(clock_, deadline);
}

// A restart replaces the session of a user who has not stopped; it keeps the coaching mode.
void SpeechToTextManager::restart() {
    start(isCoachingModeEnabled(), true);
}

void SpeechToTextManager::start(bool enableCoaching, bool isRestart) {
    // A missing model also withholds the permission here: the model is what the user can fix.
    if (reportUnusableRecognizer()) throw SpeechToTextError(SpeechToTextError::Kind::notAvailable);
    // Requests authorization and still throws permissionDenied in the same call, so the caller has
    // to start again once access is granted.
    if (recognizers_.authorizationStatus() != SpeechAuthorizationStatus::authorized) {
        logSpeechDebug("❌", "Speech recognition not authorized");
        requestAuthorization();
        throw SpeechToTextError(SpeechToTextError::Kind::permissionDenied);
    }
    if (!isAvailable_.get()) {
        logSpeechDebug("❌", "Speech recognizer not available");
        throw SpeechToTextError(SpeechToTextError::Kind::notAvailable);
    }
    // A restart skips this guard so it can replace a running session. A plain start while
    // recognizing returns quietly instead of throwing.
    if (!isRestart && isRecognizing_.get()) {
        logSpeechDebug("⚠️", "Already recognizing");
        return;
    }
    logSpeechDebug("🔍", "Starting macOS speech recognition with permissions verified");
    // Teardown comes before setup so the previous capture, task and reconnect timer never overlap
    // the new ones.
    cleanupRecognitionState();
    setupAudioEngine();
    setupRecognitionRequest();
    startRecognitionTask();
    // Each tick queues a tracked processBatch on processingQueue_, and lifetime_ turns the tick
    // into a no-op once the manager is gone. stopRecognition cancels this handle.
    batchTimer_ = loop_.scheduleRepeating(kBatchTick, lifetime_.guard([this] {
        processingQueue_.async(jobs_.track([this] { processBatch(); }));
    }));
    if (enableCoaching) {
        logSpeech("🔄", "Enabling enhanced coaching mode with topic awareness");
        enableContextFirstCoaching();
        enableTopicAwareCoaching();
        logSpeechDebug("🔄", "Coaching mode enabled");
    }
    isRecognizing_.set(true);
    logSpeechDebug("✅", "macOS speech recognition started");
    // Runs one second later, and only while lifetime_ still holds.
    delayed_.after(kStatusDelay, lifetime_.guard([this] { logCaptureStatus(); }));
}

// Only logs: availability, locale and on-device support when a recognizer exists. When
// speechRecognizer_ is null, just the first and last lines appear.
void SpeechToTextManager::setupRecognitionRequest() {
    logSpeechDebug("🔍", "Setting up recognition request...");
    if (speechRecognizer_) {
        auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
        logSpeechDebug("🔍", "Recognizer available: " + flag(speechRecognizer_->isAvailable()));
        logSpeechDebug("🔍", "Locale: " + speechRecognizer_->localeIdentifier());
        logSpeechDebug(
            "🔍", "Supports on-device: " + flag(speechRecognizer_->supportsOnDeviceRecognition()));
    }
    logSpeechDebug("✅", "Recognition request configured");
}

void SpeechToTextManager::startRecognitionTask() {
    logSpeechDebug("🔍", "Starting recognition task...");
    // With no recognizer no task starts, and recognitionTaskId_ keeps the 0 that the preceding
    // cleanup left, so no callback matches.
    if (!speechRecognizer_) {
        logSpeechDebug("❌", "Missing recognizer or request");
        return;
    }
    // Results of a task the manager has let go (cancelled, replaced) are dropped on arrival, so a
    // late error can never restart the session that replaced it.
    const uint64_t id = ++lastTaskId_;
    recognitionTask_ = speechRecognizer_->startTask(
        hopToMain<std::optional<RecognitionResult>, std::optional<RecognitionError>>(
            [this, id](const std::optional<RecognitionResult>& result,
                       const std::optional<RecognitionError>& error) {
                if (id == recognitionTaskId_) handleRecognitionResult(result, error);
            }));
    recognitionTaskId_ = id;
    taskOrigin_ = feed_->set(recognitionTask_);
    // Any batch still being built belonged to the previous task, so the new task starts with an
    // empty one.
    batchedText_.clear();
    logSpeechDebug("✅", "Recognition task started");
}

// feed_ is detached before the task is cancelled and its audio ended. With no task, it still
// clears feed_ and sets the id to 0.
void SpeechToTextManager::clearRecognitionTask() {
    feed_->set(nullptr);
    if (recognitionTask_) {
        recognitionTask_->cancel();
        recognitionTask_->endAudio();
    }
    recognitionTask_.reset();
    recognitionTaskId_ = 0;
}

// In the meeting branch the task is cleared before the capture stops. The final
// clearRecognitionTask then finds recognitionTask_ already reset and only clears feed_ and the id
// again.
void SpeechToTextManager::cleanupRecognitionState() {
    logSpeechDebug("🧹", "Cleaning up previous recognition state");
    if (capture_ && capture_->isMeeting) {
        clearRecognitionTask();
        stopCapture();
        logSpeechDebug("🧹", "Stopped meeting audio capture and speaker-aware recognition");
    } else if (capture_) {
        stopCapture();
        logSpeechDebug("🧹", "Stopped audio engine");
        logSpeechDebug("🧹", "Removed audio tap");
    }
    // A capture still starting belongs to this session too: it stops itself once started.
    captureCancellation_.cancel();
    // Reconnection state is dropped so a new session counts attempts from zero.
    reconnectTimer_.cancel();
    reconnectAttempts_.reset();
    audioInput_.set(AudioInput::none);
    clearRecognitionTask();
    logSpeechDebug("✅", "Recognition cleanup complete");
}

// Does nothing unless recognizing. Timers are cancelled before cleanup so no tick queues a batch
// against a torn-down task. flushTranscriptBuffer runs after cleanup, once the task id no longer
// matches any callback.
void SpeechToTextManager::stopRecognition() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    if (!isRecognizing_.get()) return;
    if (isCoachingModeEnabled()) disableContextFirstCoaching();
    for (TimerHandle* timer : {&batchTimer_, &silenceDetectionTimer_, &pauseDetectionTimer_,
                               &pauseCoachingDebounceTimer_, &englishAvailabilityTimer_}) {
        timer->cancel();
    }
    cleanupRecognitionState();
    flushTranscriptBuffer();
    isRecognizing_.set(false);
    isPauseCoachingTriggered_ = false;
    Log::print("SpeechToTextManager: Stopped speech recognition");
}

// Flushes nothing and does not check isRecognizing_. The batch and last partial are cleared here,
// and the two buffers are emptied by jobs queued on their own queues, so those jobs run after the
// work already queued there.
void SpeechToTextManager::stopAndDiscard() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    stopContinuousMonitoring();
    if (isCoachingModeEnabled()) disableContextFirstCoaching();
    for (TimerHandle* timer : {&batchTimer_, &silenceDetectionTimer_, &pauseDetectionTimer_,
                               &pauseCoachingDebounceTimer_}) {
        timer->cancel();
    }
    lastGoodPartial_.clear();
    batchedText_.clear();
    isPauseCoachingTriggered_ = false;
    processingQueue_.async(jobs_.track([this] { transcriptBuffer_.take(); }));
    coachingQueue_.async(jobs_.track([this] { coachingBuffer_.take(); }));
    // After any transcript the results already handled have posted.
    onMain([this] { currentTranscript_.set(""); });
    logSpeech("🧹", "Dropped the speech of the user who left");
}

// Picks the status by precedence. A meeting capture comes first (speaker identification when a
// task exists, otherwise both sources), then an unavailable input, and otherwise microphone only.
void SpeechToTextManager::logCaptureStatus() {
    std::string status = "🎤 Capturing microphone only";
    if (capture_ && capture_->isMeeting) {
        status = recognitionTask_ ? "🎯 Capturing with speaker identification: You vs Participants"
                                  : "📊 Capturing both your microphone and meeting audio";
    } else if (audioInput_.get() == AudioInput::unavailable) {
        status = "❌ No audio input - every capture path failed";
    }
    logSpeech("🎯", "Audio Capture Status: " + status);
}

}  // namespace velko
