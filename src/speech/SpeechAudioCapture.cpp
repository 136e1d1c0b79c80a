#include "speech/SpeechAudioCapture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "platform/text/NumberText.h"
#include "speech/MainThreadHop.h"
#include "speech/SpeechLog.h"
#include "speech/SpeechToTextError.h"

namespace velko {

namespace {

constexpr int64_t kAudioEngineErrorCode = 2002;
constexpr double kMaxReconnectDelay = 30;

VelkoError noAudioInput(const std::string& description) {
    return VelkoError{ErrorDomain::audio,
                      kAudioEngineErrorCode,
                      ErrorSeverity::error,
                      "No audio input for speech recognition: " + description,
                      "Check that a microphone is connected and the sound server is running, "
                      "then press Listen again.",
                      UnderlyingError{description, description},
                      Service::soundServer};
}

VelkoError captureLostError(const std::string& why) {
    return VelkoError{ErrorDomain::audio,
                      kAudioEngineErrorCode,
                      ErrorSeverity::error,
                      "Audio capture stopped: " + why,
                      "Velko keeps trying and listens again by itself as soon as the sound "
                      "server is back.",
                      UnderlyingError{why, why},
                      Service::soundServer};
}

// Says once, from whichever capture thread completes it, that every stream of a capture has
// delivered its first samples: until then what is said on a silent stream is not yet heard (a
// stream of a virtual device can take a second or two to deliver its first samples).
class StreamArrivals {
public:
    explicit StreamArrivals(const std::vector<AudioStreamKind>& streams) {
        for (AudioStreamKind kind : streams) expected_ |= bit(kind);
    }

    void note(const AudioChunk& chunk) {
        if (chunk.samples.empty()) return;
        const unsigned before = arrived_.fetch_or(bit(chunk.stream));
        if (before == expected_ || (before | bit(chunk.stream)) != expected_) return;
        logSpeechDebug("✅", expected_ == bit(AudioStreamKind::local)
                                ? "Audio arriving from the microphone"
                                : "Audio arriving from the microphone and the call");
    }

private:
    static unsigned bit(AudioStreamKind kind) { return 1U << static_cast<unsigned>(kind); }

    unsigned expected_ = 0;
    std::atomic<unsigned> arrived_{0};
};

}  // namespace

SpeechAudioCapture::SpeechAudioCapture(Dependencies dependencies)
    : loop_(dependencies.loop),
      clock_(dependencies.loop.clock()),
      pool_(dependencies.pool),
      audioSources_(dependencies.audioSources),
      errors_(dependencies.errors),
      isListening_(std::move(dependencies.isListening)),
      audioInput_(AudioInput::none, loop_),
      microphone_(loop_),
      feed_(std::move(dependencies.feed)),
      levelMeter_(std::make_shared<AudioLevelMeter>(clock_, std::move(dependencies.isCoachingMode),
                                                    std::move(dependencies.heardSpeech))) {}

SpeechAudioCapture::~SpeechAudioCapture() {
    captureCancellation_.cancel();
    if (capture_) capture_->source->stop();
    jobs_.waitUntilDone();
}

void SpeechAudioCapture::onMain(std::function<void()> task) {
    loop_.post(lifetime_.guard(std::move(task)));
}

bool SpeechAudioCapture::waitForPendingWork(TimePoint deadline) const {
    return jobs_.waitUntilDone(clock_, deadline);
}

void SpeechAudioCapture::start() {
    logSpeechDebug("🔍", "Setting up audio engine for macOS...");
    logSpeechDebug("🎯", "Setting up dual-recognizer speaker-aware audio capture...");
    endReconnecting();
    audioInput_.set(AudioInput::starting);
    microphone_.setRecording(true);
    startCaptureJob();
}

// A capture still starting belongs to the session too: it stops itself once started.
void SpeechAudioCapture::release() {
    captureCancellation_.cancel();
    endReconnecting();
    audioInput_.set(AudioInput::none);
    microphone_.setRecording(false);
}

void SpeechAudioCapture::endReconnecting() {
    reconnectTimer_.cancel();
    reconnectAttempts_.reset();
    serverWatch_.reset();
    serverIsBack_ = false;
}

void SpeechAudioCapture::startCaptureJob() {
    captureCancellation_ = CancellationSource();
    const CancellationToken token = captureCancellation_.token();
    // Made here, on the main thread: the source calls it on its own.
    auto onLost = hopToMain<std::string>(
        loop_, lifetime_, [this, token](const std::string& why) { captureLost(token, why); });
    jobs_.post(pool_, [this, token, onLost] { startCaptures(token, onLost); });
}

void SpeechAudioCapture::startCaptures(const CancellationToken& token,
                                       const AudioSource::LossHandler& onLost) {
    std::optional<Capture> capture = startMeetingCapture(token, onLost);
    if (!capture && !token.isCancelled()) capture = startMicrophoneCapture(token, onLost);
    if (capture) onMain([this, token, capture = *capture] { captureStarted(token, capture); });
}

std::optional<SpeechAudioCapture::Capture> SpeechAudioCapture::startMeetingCapture(
    const CancellationToken& token, const AudioSource::LossHandler& onLost) {
    std::shared_ptr<AudioSource> source = audioSources_.makeMeetingCapture();
    try {
        if (!source) {
            throw AudioCaptureError(AudioCaptureError::Kind::deviceNotAvailable,
                                    "No meeting audio source");
        }
        auto mixer = startSource(*source, token, onLost);
        return Capture{std::move(source), true, std::move(mixer)};
    } catch (const std::exception& error) {
        logSpeechDebug("⚠️", std::string("Meeting audio failed: ") + error.what());
        logSpeechDebug("🔄", "Falling back to microphone-only capture");
        return std::nullopt;
    }
}

std::optional<SpeechAudioCapture::Capture> SpeechAudioCapture::startMicrophoneCapture(
    const CancellationToken& token, const AudioSource::LossHandler& onLost) {
    std::shared_ptr<AudioSource> source = audioSources_.makeMicrophoneCapture();
    try {
        if (!source) throw SpeechToTextError(SpeechToTextError::Kind::audioEngineSetupFailed);
        auto mixer = startSource(*source, token, onLost);
        return Capture{std::move(source), false, std::move(mixer)};
    } catch (const std::exception& error) {
        logSpeechDebug("❌", std::string("Standard microphone setup failed: ") + error.what());
        onMain([this, token, description = std::string(error.what())] {
            captureFailed(token, description);
        });
        return std::nullopt;
    }
}

// Every chunk is measured and mixed into the current task, until the session lets go of the
// capture. The handlers hold nothing of this object: they may run while it goes.
std::shared_ptr<AudioMixer> SpeechAudioCapture::startSource(
    AudioSource& source, const CancellationToken& token, const AudioSource::LossHandler& onLost) {
    auto mixer = std::make_shared<AudioMixer>(
        source.streams(), [feed = feed_](const MixedAudio& mixed) { feed->append(mixed); });
    source.start(
        [token, mixer, meter = levelMeter_, microphone = microphone_.deliverer(),
         arrivals = std::make_shared<StreamArrivals>(source.streams())](const AudioChunk& chunk) {
            if (token.isCancelled()) return;
            arrivals->note(chunk);
            meter->measure(chunk.samples);
            mixer->push(chunk);
            if (chunk.stream == AudioStreamKind::local) microphone(chunk);
        },
        onLost);
    return mixer;
}

void SpeechAudioCapture::captureStarted(const CancellationToken& token, Capture capture) {
    if (token.isCancelled()) {
        stopSourceLater(std::move(capture.source));
        return;
    }
    capture_ = std::move(capture);
    if (reconnectAttempts_) {
        logSpeech("✅", std::string("Audio capture resumed: ") +
                           (capture_->isMeeting ? "meeting audio and microphone" : "microphone"));
        endReconnecting();
    }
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

// Listening without any audio is not listening: say so, where the user sees it. While the
// capture is being reconnected the user has been told already; the next attempt follows.
void SpeechAudioCapture::captureFailed(const CancellationToken& token,
                                       const std::string& description) {
    if (token.isCancelled()) return;
    audioInput_.set(AudioInput::unavailable);
    if (reconnectAttempts_) {
        if (std::exchange(serverIsBack_, false)) {
            reconnect();
        } else {
            scheduleReconnect();
        }
        return;
    }
    errors_.handleError(noAudioInput(description));
}

// The sound server went away (or the device did) while listening: one report, then attempts to
// capture again, further apart each time, until the server is back or the user stops. The
// sentence it cut off ends there, heard to its last sample: its final result comes now, once,
// for the side that said it, not glued to the front of whatever is said after the reconnect.
void SpeechAudioCapture::captureLost(const CancellationToken& token, const std::string& why) {
    if (token.isCancelled() || !capture_) return;
    logSpeech("❌", "Audio capture lost: " + why);
    capture_->mixer->flush();
    feed_->endUtterance();
    // The session keeps the microphone while it reconnects: the monitor's own stream would be
    // lost with the same server.
    stopCapture();
    audioInput_.set(AudioInput::unavailable);
    errors_.handleError(captureLostError(why));
    reconnectAttempts_ = 0;
    // The server's return is the moment to try: the schedule is for what no watch can tell (a
    // device that comes back, a server elsewhere).
    serverWatch_ = audioSources_.watchForServer([this] {
        onMain([this] {
            if (!reconnectAttempts_) return;
            logSpeech("🔄", "The sound server is back: reconnecting audio capture");
            // An attempt under way may have asked before the server was there: one more follows.
            if (audioInput_.get() == AudioInput::starting) {
                serverIsBack_ = true;
                return;
            }
            reconnectTimer_.cancel();
            reconnect();
        });
    });
    scheduleReconnect();
}

void SpeechAudioCapture::scheduleReconnect() {
    const int attempt = ++*reconnectAttempts_;
    const Duration delay = seconds(std::min(kMaxReconnectDelay, std::pow(2.0, attempt - 1)));
    logSpeech("🔄", "Reconnecting audio capture in " + NumberText::fixed(toSeconds(delay), 0) +
                       " s (attempt " + std::to_string(attempt) + ")");
    reconnectTimer_ = loop_.scheduleOnce(delay, lifetime_.guard([this] { reconnect(); }));
}

void SpeechAudioCapture::reconnect() {
    if (!isListening_() || capture_) return;
    audioInput_.set(AudioInput::starting);
    startCaptureJob();
}

void SpeechAudioCapture::stop() {
    stopCapture();
    microphone_.setRecording(false);
}

void SpeechAudioCapture::stopCapture() {
    captureCancellation_.cancel();
    stopSourceLater(std::move(capture_->source));
    capture_.reset();
}

void SpeechAudioCapture::stopSourceLater(std::shared_ptr<AudioSource> source) {
    jobs_.post(pool_, [source = std::move(source)] { source->stop(); });
}

}  // namespace velko
