/*
 * Runs one recognition session on the main thread. Starting releases any previous task and
 * capture, starts capture, starts a recogniser task whose results hop to the main loop, then turns
 * on batching and, when asked, coaching. Each task gets a fresh id, and only results carrying the
 * current id reach RecognitionResults, so a cancelled or replaced task falls silent. Pause drops
 * the task and the microphone but keeps continuous mode set; the stop paths differ in whether
 * buffered text is flushed, left in place or discarded.
 */
#include "speech/RecognitionSession.h"

#include "platform/MainLoopAffinity.h"
#include "speech/MainThreadHop.h"
#include "speech/SpeechLog.h"

namespace velko {

namespace {
// How long after a start the capture status is logged.
constexpr Duration kStatusDelay = seconds(1.0);
}  // namespace

RecognitionSession::RecognitionSession(Dependencies dependencies)
    : loop_(dependencies.loop),
      recognizer_(dependencies.recognizer),
      capture_(dependencies.capture),
      results_(dependencies.results),
      coaching_(dependencies.coaching),
      speakerSegments_(dependencies.speakerSegments),
      feed_(std::move(dependencies.feed)),
      isRecognizing_(false, loop_),
      isContinuousMode_(false, loop_),
      delayed_(loop_) {}

RecognitionSession::~RecognitionSession() {
    // Clears the feed and cancels any task, so no task outlives the session.
    clearRecognitionTask();
}

void RecognitionSession::startContinuousMonitoring() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    logSpeech("🔄", "Starting continuous conversation monitoring");
    logSpeech("✅", "Starting continuous mode (permissions assumed granted)");
    isContinuousMode_.set(true);
    startRecognition(true);
    logSpeech("✅", "Continuous monitoring active - will process multiple speakers");
}

void RecognitionSession::stopContinuousMonitoring() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    logSpeech("🔄", "Stopping continuous conversation monitoring");
    isContinuousMode_.set(false);
    // Unlike stopRecognition, this neither stops batching nor touches coaching, so timers and
    // buffered text remain until something else ends them.
    cleanupRecognitionState();
    isRecognizing_.set(false);
    logSpeech("✅", "Continuous monitoring stopped");
}

void RecognitionSession::pauseContinuousMode() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    if (!isContinuousMode_.get()) return;
    logSpeech("⏸️", "Pausing continuous mode");
    isPaused_ = true;
    if (recognitionTask_) recognitionTask_->cancel();
    recognitionTask_.reset();
    // With the id at 0, any result still hopping from the cancelled task fails the check in
    // startRecognitionTask's callback.
    recognitionTaskId_ = 0;
    // The feed is left with no task, so captured audio reaches no recogniser while paused.
    feed_->set(nullptr);
    // The microphone stops; a meeting capture keeps running until the session is replaced.
    if (capture_.isRunning() && !capture_.isMeeting()) capture_.stop();
}

void RecognitionSession::resumeContinuousMode() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    if (!isContinuousMode_.get()) return;
    logSpeech("▶️", "Resuming continuous mode");
    try {
        // isRecognizing_ is still true while paused, so resume must not be the listen kind, which
        // would return early; it also leaves coaching as it is.
        start(false, Start::resume);
    } catch (const std::exception& error) {
        logSpeech("❌", std::string("Failed to resume: ") + error.what());
        // Paused, the session has no task and no microphone: kept, it would seem to listen.
        stopRecognition();
    }
}

void RecognitionSession::startRecognition(bool enableCoaching) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    start(enableCoaching, Start::listen);
}

void RecognitionSession::restart() {
    // Keeps whatever coaching mode is on, and passes Attempt::recovery to ensureReady instead of
    // Attempt::user.
    start(coaching_.isCoachingModeEnabled(), Start::recovery);
}

void RecognitionSession::start(bool enableCoaching, Start kind) {
    // Runs before anything is torn down, so if it throws the current session stays as it was.
    recognizer_.ensureReady(kind == Start::recovery ? RecognizerHost::Attempt::recovery
                                                    : RecognizerHost::Attempt::user);
    // Only Listen refuses a running session; Resume and the recovery go on to replace it.
    if (kind == Start::listen && isRecognizing_.get()) {
        logSpeechDebug("⚠️", "Already recognizing");
        return;
    }
    logSpeechDebug("🔍", "Starting macOS speech recognition with permissions verified");
    // The old task and capture are released before a new capture starts; the task is created and
    // handed to the feed before batching begins and the session is marked recognising.
    cleanupRecognitionState();
    speakerSegments_.setupSpeakerAwareRecognition();
    capture_.start();
    setupRecognitionRequest();
    startRecognitionTask();
    results_.startBatching();
    if (enableCoaching) this->enableCoaching();
    isPaused_ = false;
    isRecognizing_.set(true);
    logSpeechDebug("✅", "macOS speech recognition started");
    delayed_.after(kStatusDelay, lifetime_.guard([this] { logCaptureStatus(); }));
}

void RecognitionSession::enableCoaching() {
    logSpeech("🔄", "Enabling enhanced coaching mode with topic awareness");
    coaching_.enableContextFirstCoaching();
    coaching_.enableTopicAwareCoaching();
    logSpeechDebug("🔄", "Coaching mode enabled");
}

void RecognitionSession::setupRecognitionRequest() {
    logSpeechDebug("🔍", "Setting up recognition request...");
    if (const auto& recognizer = recognizer_.recognizer()) {
        auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
        logSpeechDebug("🔍", "Recognizer available: " + flag(recognizer->isAvailable()));
        logSpeechDebug("🔍", "Locale: " + recognizer->localeIdentifier());
        logSpeechDebug("🔍",
                       "Supports on-device: " + flag(recognizer->supportsOnDeviceRecognition()));
    }
    logSpeechDebug("✅", "Recognition request configured");
}

void RecognitionSession::startRecognitionTask() {
    logSpeechDebug("🔍", "Starting recognition task...");
    const auto& recognizer = recognizer_.recognizer();
    // With no recogniser no task starts, and recognitionTaskId_ stays 0 from the cleanup, so
    // nothing passes the id check.
    if (!recognizer) {
        logSpeechDebug("❌", "Missing recognizer or request");
        return;
    }
    // Results of a task the session has let go (cancelled, replaced) are dropped on arrival, so
    // a late error can never restart the session that replaced it.
    const uint64_t id = ++lastTaskId_;
    recognitionTask_ = recognizer->startTask(
        hopToMain<std::optional<RecognitionResult>, std::optional<RecognitionError>>(
            loop_, lifetime_,
            [this, id](const std::optional<RecognitionResult>& result,
                       const std::optional<RecognitionError>& error) {
                if (id == recognitionTaskId_) results_.handleRecognitionResult(result, error);
            }));
    // Results hop through the main loop, so none can be checked before this assignment, which runs
    // on the same thread.
    recognitionTaskId_ = id;
    // The feed returns the frame at which the new task's audio begins, which RecognitionResults
    // uses to place each result's span.
    results_.beginTask(feed_->set(recognitionTask_));
    logSpeechDebug("✅", "Recognition task started");
}

void RecognitionSession::clearRecognitionTask() {
    // The feed lets go of the task first; the task is then cancelled and told no more audio
    // follows.
    feed_->set(nullptr);
    if (recognitionTask_) {
        recognitionTask_->cancel();
        recognitionTask_->endAudio();
    }
    recognitionTask_.reset();
    recognitionTaskId_ = 0;
}

void RecognitionSession::cleanupRecognitionState() {
    logSpeechDebug("🧹", "Cleaning up previous recognition state");
    if (capture_.isMeeting()) {
        // A meeting capture ends the task before it stops; either way the capture is released and
        // the task cleared, the second clear doing nothing once no task is left.
        clearRecognitionTask();
        capture_.stop();
        logSpeechDebug("🧹", "Stopped meeting audio capture and speaker-aware recognition");
    } else if (capture_.isRunning()) {
        capture_.stop();
        logSpeechDebug("🧹", "Stopped audio engine");
        logSpeechDebug("🧹", "Removed audio tap");
    }
    capture_.release();
    clearRecognitionTask();
    logSpeechDebug("✅", "Recognition cleanup complete");
}

void RecognitionSession::stopRecognition() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    if (!isRecognizing_.get()) return;
    if (coaching_.isCoachingModeEnabled()) coaching_.disableContextFirstCoaching();
    coaching_.stopPauseDetection();
    recognizer_.stopWaitingForEnglish();
    // The task is cleared before stopBatching, so its results fail the id check and none arrive
    // after the final flush.
    cleanupRecognitionState();
    results_.stopBatching();
    isRecognizing_.set(false);
    Log::print("SpeechToTextManager: Stopped speech recognition");
}

void RecognitionSession::stopAndDiscard() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    // Goes through stopContinuousMonitoring rather than stopRecognition, so nothing is flushed
    // before discard drops it.
    stopContinuousMonitoring();
    if (coaching_.isCoachingModeEnabled()) coaching_.disableContextFirstCoaching();
    coaching_.stopPauseDetection();
    results_.discard();
    coaching_.discardBuffer();
    logSpeech("🧹", "Dropped the speech of the user who left");
}

void RecognitionSession::recognizerLost() {
    if (isRecognizing_.get()) stopRecognition();
}

void RecognitionSession::switchRecognizer(std::shared_ptr<SpeechRecognizer> recognizer) {
    const bool wasRecognizing = isRecognizing_.get();
    // Stopping first lets go of the old recogniser's task; a restart that fails is only logged,
    // leaving the session stopped.
    if (wasRecognizing) stopRecognition();
    recognizer_.switchTo(std::move(recognizer));
    if (!wasRecognizing) return;
    try {
        startRecognition(coaching_.isCoachingModeEnabled());
    } catch (const std::exception& error) {
        logSpeech("❌", std::string("Failed to restart with English recognizer: ") + error.what());
    }
}

// Chooses the message from the capture state a second after the start, not at the start itself.
void RecognitionSession::logCaptureStatus() {
    std::string status = "🎤 Capturing microphone only";
    if (capture_.isMeeting()) {
        status = recognitionTask_ ? "🎯 Capturing with speaker identification: You vs Participants"
                                  : "📊 Capturing both your microphone and meeting audio";
    } else if (capture_.audioInput().get() == SpeechAudioCapture::AudioInput::unavailable) {
        status = "❌ No audio input - every capture path failed";
    }
    logSpeech("🎯", "Audio Capture Status: " + status);
}

}  // namespace velko
