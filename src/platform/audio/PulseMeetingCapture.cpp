#include "platform/audio/PulseMeetingCapture.h"

#include "platform/Log.h"
#include "platform/audio/MeetingApps.h"

namespace velko {

namespace {

constexpr const char* kClientName = "Velko";

void log(const char* emoji, const std::string& text) {
    Log::line(emoji, "MeetingAudio", text);
}

}  // namespace

PulseMeetingCapture::PulseMeetingCapture(const Clock& clock) : clock_(clock) {}

PulseMeetingCapture::~PulseMeetingCapture() {
    stop();
}

std::vector<AudioStreamKind> PulseMeetingCapture::streams() const {
    return {AudioStreamKind::local, AudioStreamKind::remote};
}

void PulseMeetingCapture::start(ChunkHandler onChunk) {
    log("🎯", "Starting automatic meeting audio capture...");
    auto connection = std::make_unique<PulseConnection>(kClientName);
    onChunk_ = std::move(onChunk);
    startTime_ = clock_.now();
    displayMonitor_ = connection->defaultSinkMonitor();
    const std::optional<PlaybackStream> app =
        MeetingApps::chooseMeetingApp(connection->playbackStreams());
    connection_ = std::move(connection);
    try {
        PulseConnection::Lock lock(*connection_);
        local_ = std::make_unique<PulseRecordStream>(*connection_, "Microphone",
                                                     PulseRecordStream::Target{},
                                                     AudioStreamKind::local, 0, onChunk_, nullptr);
        if (app) {
            log("✅", "Found meeting app: " + MeetingApps::displayName(*app));
            captureApplicationAudio(*app);
        } else {
            log("⚠️", "No meeting applications detected running");
            captureSystemAudio();
        }
        local_->waitUntilRecording();
        remote_->waitUntilRecording();
        isCapturing_ = true;
    } catch (const AudioCaptureError&) {
        stop();
        throw;
    }
    if (app) {
        log("✅", "Started capturing audio from " + MeetingApps::displayName(*app));
        log("📊", "Capturing both application audio and microphone");
    } else {
        log("✅", "Started capturing system audio + microphone");
    }
    connection_->watchPlaybackStreams([this](uint32_t index, bool added) {
        retired_.clear();
        if (!added) {
            applicationEnded(index);
            return;
        }
        connection_->lookUpPlaybackStream(
            index, [this](const PlaybackStream& stream) { playbackStreamAppeared(stream); });
    });
}

void PulseMeetingCapture::captureApplicationAudio(const PlaybackStream& app) {
    const uint32_t index = app.index;
    application_ = app;
    target_ = RemoteTarget::application;
    replaceRemote(std::make_unique<PulseRecordStream>(
        *connection_, "Meeting audio", PulseRecordStream::Target{"", index},
        AudioStreamKind::remote, framesSinceStart(), onChunk_,
        [this, index] { applicationEnded(index); }));
}

void PulseMeetingCapture::captureSystemAudio() {
    if (displayMonitor_.empty()) {
        throw AudioCaptureError(AudioCaptureError::Kind::deviceNotAvailable,
                                "The sound server has no default output to record");
    }
    application_.reset();
    target_ = RemoteTarget::display;
    replaceRemote(std::make_unique<PulseRecordStream>(
        *connection_, "Display audio", PulseRecordStream::Target{displayMonitor_, std::nullopt},
        AudioStreamKind::remote, framesSinceStart(), onChunk_, nullptr));
}

// Both the stream's failure and the server's removal event land here; the first one switches.
void PulseMeetingCapture::applicationEnded(uint32_t index) {
    if (target_ != RemoteTarget::application || !application_ || application_->index != index) {
        return;
    }
    log("⚠️", MeetingApps::displayName(*application_) +
                      " stopped playing - capturing system audio until a meeting app plays again");
    captureSystemAudio();
}

void PulseMeetingCapture::playbackStreamAppeared(const PlaybackStream& stream) {
    if (!isCapturing_ || !MeetingApps::isMeetingApp(stream)) return;
    const bool upgradesBrowser = target_ == RemoteTarget::application && application_ &&
                                 MeetingApps::isBrowser(*application_) &&
                                 !MeetingApps::isBrowser(stream);
    if (target_ != RemoteTarget::display && !upgradesBrowser) return;
    log("✅", "Found meeting app: " + MeetingApps::displayName(stream));
    captureApplicationAudio(stream);
}

void PulseMeetingCapture::replaceRemote(std::unique_ptr<PulseRecordStream> stream) {
    // The old stream may be the one whose callback we are in: silence it now, free it later.
    if (remote_) {
        remote_->detach();
        retired_.push_back(std::move(remote_));
    }
    remote_ = std::move(stream);
}

uint64_t PulseMeetingCapture::framesSinceStart() const {
    return static_cast<uint64_t>(toSeconds(clock_.now() - startTime_) * kSpeechSampleRate);
}

void PulseMeetingCapture::stop() {
    if (!connection_) return;
    {
        PulseConnection::Lock lock(*connection_);
        connection_->stopWatchingPlaybackStreams();
        local_.reset();
        remote_.reset();
        retired_.clear();
        target_ = RemoteTarget::none;
        application_.reset();
    }
    connection_.reset();
    if (isCapturing_) {
        isCapturing_ = false;
        log("🛑", "Stopped audio capture");
    }
}

PulseMeetingCapture::RemoteTarget PulseMeetingCapture::remoteTarget() const {
    if (!connection_) return RemoteTarget::none;
    PulseConnection::Lock lock(*connection_);
    return target_;
}

std::optional<PlaybackStream> PulseMeetingCapture::capturedApplication() const {
    if (!connection_) return std::nullopt;
    PulseConnection::Lock lock(*connection_);
    return application_;
}

PulseMicrophoneCapture::~PulseMicrophoneCapture() {
    stop();
}

void PulseMicrophoneCapture::start(ChunkHandler onChunk) {
    connection_ = std::make_unique<PulseConnection>(kClientName);
    try {
        PulseConnection::Lock lock(*connection_);
        stream_ = std::make_unique<PulseRecordStream>(
            *connection_, "Microphone", PulseRecordStream::Target{}, AudioStreamKind::local, 0,
            std::move(onChunk), nullptr);
        stream_->waitUntilRecording();
    } catch (const AudioCaptureError&) {
        stop();
        throw;
    }
}

void PulseMicrophoneCapture::stop() {
    if (!connection_) return;
    {
        PulseConnection::Lock lock(*connection_);
        stream_.reset();
    }
    connection_.reset();
}

}  // namespace velko
