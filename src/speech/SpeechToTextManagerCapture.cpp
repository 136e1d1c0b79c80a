/*
 * Starts the session's audio in the background: meeting capture first, then the microphone if that
 * fails and the start is not cancelled. The outcome returns to the main loop through
 * captureStarted or captureFailed, both of which check the start's token, so a capture finishing
 * after Stop is stopped rather than adopted and its failure is not shown. Each started source
 * measures its chunks, records them by stream and mixes them into the feed. audioInput_ moves from
 * starting to meetingAudio, microphone or unavailable. stopCapture cancels the token and stops the
 * source in the background.
 */
#include "speech/SpeechToTextManager.h"

#include "speech/AudioMixer.h"
#include "speech/SpeechLog.h"
#include "speech/SpeechToTextError.h"

namespace velko {

namespace {

constexpr int64_t kAudioEngineErrorCode = 2002;

// Builds the audio error shown to the user, carrying the failure's description in the message and
// in the underlying error.
VelkoError noAudioInput(const std::string& description) {
    return VelkoError{ErrorDomain::audio,
                      kAudioEngineErrorCode,
                      ErrorSeverity::error,
                      "No audio input for speech recognition: " + description,
                      "Check that a microphone is connected and the sound server is running, "
                      "then press Listen again.",
                      UnderlyingError{description, description}};
}

}  // namespace

// The session's audio: the meeting capture, or the microphone when that cannot start, started
// off the main thread because both talk to the sound server.
void SpeechToTextManager::setupAudioEngine() {
    setupSpeakerAwareRecognition();
    logSpeechDebug("🔍", "Setting up audio engine for macOS...");
    logSpeechDebug("🎯", "Setting up dual-recognizer speaker-aware audio capture...");
    // A new source for each start, so this start's token is independent of any earlier token that
    // stopCapture may have cancelled.
    captureCancellation_ = CancellationSource();
    // Stays starting until captureStarted or captureFailed settles it on the main loop.
    audioInput_.set(AudioInput::starting);
    runInBackground([this, token = captureCancellation_.token()] { startCaptures(token); });
}

void SpeechToTextManager::startCaptures(CancellationToken token) {
    std::optional<Capture> capture = startMeetingCapture(token);
    // The microphone is tried only when meeting capture gave nothing and the start was not
    // cancelled; if it fails too, startMicrophoneCapture has already reported that.
    if (!capture && !token.isCancelled()) capture = startMicrophoneCapture(token);
    // Posted with a copy of the capture; captureStarted still checks the token, because Stop may
    // come between here and that task.
    if (capture) onMain([this, token, capture = *capture] { captureStarted(token, capture); });
}

std::optional<SpeechToTextManager::Capture> SpeechToTextManager::startMeetingCapture(
    const CancellationToken& token) {
    std::shared_ptr<AudioSource> source = audioSources_.makeMeetingCapture();
    try {
        // A missing source goes through the same catch as a failed start, so both end in the
        // fallback log and nullopt.
        if (!source) {
            throw AudioCaptureError(AudioCaptureError::Kind::deviceNotAvailable,
                                    "No meeting audio source");
        }
        startSource(*source, token);
        return Capture{std::move(source), true};
    } catch (const std::exception& error) {
        logSpeechDebug("⚠️", std::string("Meeting audio failed: ") + error.what());
        logSpeechDebug("🔄", "Falling back to microphone-only capture");
        return std::nullopt;
    }
}

std::optional<SpeechToTextManager::Capture> SpeechToTextManager::startMicrophoneCapture(
    const CancellationToken& token) {
    std::shared_ptr<AudioSource> source = audioSources_.makeMicrophoneCapture();
    try {
        if (!source) throw SpeechToTextError(SpeechToTextError::Kind::audioEngineSetupFailed);
        startSource(*source, token);
        return Capture{std::move(source), false};
    } catch (const std::exception& error) {
        logSpeechDebug("❌", std::string("Standard microphone setup failed: ") + error.what());
        // Only the microphone failure reaches the user, through captureFailed on the main loop, as
        // no other source is left to try.
        onMain([this, token, description = std::string(error.what())] {
            captureFailed(token, description);
        });
        return std::nullopt;
    }
}

// Every chunk is measured and mixed into the current task, until the session lets go of the
// capture. The handler holds nothing of the manager: it may run while the manager goes.
void SpeechToTextManager::startSource(AudioSource& source, const CancellationToken& token) {
    // The mixer's output callback holds the shared feed, so mixed samples go straight into it.
    auto mixer = std::make_shared<AudioMixer>(
        source.streams(), [feed = feed_](std::span<const int16_t> mixed) { feed->append(mixed); });
    source.start([token, mixer, meter = levelMeter_,
                  recentRemote = recentRemoteAudio_](const AudioChunk& chunk) {
        // Chunks still arriving after cancellation are dropped, before the background stop of the
        // source takes effect.
        if (token.isCancelled()) return;
        meter->measure(chunk.samples);
        recentRemote->heard(chunk.stream, chunk.samples);
        mixer->push(chunk);
    });
}

void SpeechToTextManager::captureStarted(const CancellationToken& token, Capture capture) {
    // A capture that finished starting after Stop is not adopted; its source is stopped in the
    // background instead.
    if (token.isCancelled()) {
        stopSourceLater(std::move(capture.source));
        return;
    }
    // capture_ is set only here, so only for a start whose token was not cancelled.
    capture_ = std::move(capture);
    if (capture_->isMeeting) {
        audioInput_.set(AudioInput::meetingAudio);
        logSpeechDebug("✅", "Dual-recognizer speaker-aware audio enabled");
        logSpeech(
            "🎯",
            "Audio Capture Status: 🎯 Capturing with speaker identification: You vs Participants");
    } else {
        audioInput_.set(AudioInput::microphone);
        logSpeechDebug("✅", "Standard microphone capture setup complete");
    }
}

// Listening without any audio is not listening: say so, where the user sees it.
void SpeechToTextManager::captureFailed(const CancellationToken& token,
                                        const std::string& description) {
    // A failure for a cancelled start changes no state and shows no error.
    if (token.isCancelled()) return;
    audioInput_.set(AudioInput::unavailable);
    errors_.handleError(noAudioInput(description));
}

void SpeechToTextManager::stopCapture() {
    // Cancelling first makes the chunk handler drop audio and makes captureStarted discard any
    // start still in flight.
    captureCancellation_.cancel();
    // The source is stopped off the main thread, as it was started.
    stopSourceLater(std::move(capture_->source));
    capture_.reset();
}

void SpeechToTextManager::stopSourceLater(std::shared_ptr<AudioSource> source) {
    runInBackground([source = std::move(source)] { source->stop(); });
}

void SpeechToTextManager::heardSpeech() {
    // Fresh speech lifts the once-per-pause guard and restarts the pause timer, so the next pause
    // can trigger coaching again.
    isPauseCoachingTriggered_ = false;
    restartPauseDetection();
}

}  // namespace velko
