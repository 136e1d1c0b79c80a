#include "platform/audio/PulseMeetingCapture.h"

#include <utility>

#include "platform/Log.h"
#include "platform/audio/MeetingApps.h"

namespace velko {

namespace {

constexpr const char* kClientName = "Velko";

void log(const char* emoji, const std::string& text) {
    Log::line(emoji, "MeetingAudio", text);
}

}  // namespace

PulseMeetingCapture::~PulseMeetingCapture() {
    stop();
}

std::vector<AudioStreamKind> PulseMeetingCapture::streams() const {
    return {AudioStreamKind::local, AudioStreamKind::remote};
}

void PulseMeetingCapture::start(ChunkHandler onChunk, LossHandler onLost) {
    log("🎯", "Starting automatic meeting audio capture...");
    auto connection = std::make_unique<PulseConnection>(kClientName);
    onChunk_ = std::move(onChunk);
    onLost_ = std::move(onLost);
    displayMonitor_ = connection->defaultSinkMonitor();
    const std::optional<PlaybackStream> app =
        MeetingApps::chooseMeetingApp(connection->playbackStreams());
    connection_ = std::move(connection);
    try {
        PulseConnection::Lock lock(*connection_);
        local_ = std::make_unique<PulseRecordStream>(
            *connection_, "Microphone", PulseRecordStream::Target{}, AudioStreamKind::local, clock_,
            onChunk_, [this] { lost("The microphone stopped recording"); });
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
        connection_->watchForLoss(
            [this](const std::string& why) { lost("The sound server went away: " + why); });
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
        AudioStreamKind::remote, clock_, onChunk_, [this, index] { applicationEnded(index); }));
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
        AudioStreamKind::remote, clock_, onChunk_,
        [this] { lost("The display's audio stopped recording"); }));
}

// Both the stream's failure and the server's removal event land here; the first one switches.
void PulseMeetingCapture::applicationEnded(uint32_t index) {
    if (target_ != RemoteTarget::application || !application_ || application_->index != index) {
        return;
    }
    // With the server gone every stream fails first: that is a loss, not a switch.
    if (!connection_->isConnected()) {
        lost("The sound server went away");
        return;
    }
    log("⚠️", MeetingApps::displayName(*application_) +
                      " stopped playing - capturing system audio until a meeting app plays again");
    // The display's audio delivers its first samples a second or more from now: the microphone
    // must not wait for it meanwhile.
    onChunk_(AudioChunk{AudioStreamKind::remote, clock_.heard, {}});
    try {
        captureSystemAudio();
    } catch (const AudioCaptureError& error) {
        lost(error.what());
    }
}

// On the loop's thread, loop locked. The streams go quiet at once; they are freed by stop().
void PulseMeetingCapture::lost(const std::string& why) {
    if (isLost_ || !isCapturing_) return;
    isLost_ = true;
    log("❌", "Audio capture lost: " + why);
    connection_->watchForLoss(nullptr);
    connection_->stopWatchingPlaybackStreams();
    for (auto* stream : {local_.get(), remote_.get()}) {
        if (stream) stream->detach();
    }
    if (onLost_) std::exchange(onLost_, nullptr)(why);
}

void PulseMeetingCapture::playbackStreamAppeared(const PlaybackStream& stream) {
    if (!isCapturing_ || isLost_ || !MeetingApps::isMeetingApp(stream)) return;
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

void PulseMeetingCapture::stop() {
    if (!connection_) return;
    {
        PulseConnection::Lock lock(*connection_);
        connection_->watchForLoss(nullptr);
        connection_->stopWatchingPlaybackStreams();
        onLost_ = nullptr;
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

void PulseMicrophoneCapture::start(ChunkHandler onChunk, LossHandler onLost) {
    connection_ = std::make_unique<PulseConnection>(kClientName);
    try {
        PulseConnection::Lock lock(*connection_);
        // Whichever comes first, the stream's end or the server's, is the one loss reported.
        auto once = std::make_shared<LossHandler>(std::move(onLost));
        auto report = [once](const std::string& why) {
            if (*once) std::exchange(*once, nullptr)(why);
        };
        stream_ = std::make_unique<PulseRecordStream>(
            *connection_, "Microphone", PulseRecordStream::Target{}, AudioStreamKind::local, clock_,
            std::move(onChunk), [report] { report("The microphone stopped recording"); });
        stream_->waitUntilRecording();
        connection_->watchForLoss(
            [report](const std::string& why) { report("The sound server went away: " + why); });
    } catch (const AudioCaptureError&) {
        stop();
        throw;
    }
}

void PulseMicrophoneCapture::stop() {
    if (!connection_) return;
    {
        PulseConnection::Lock lock(*connection_);
        connection_->watchForLoss(nullptr);
        stream_.reset();
    }
    connection_.reset();
}

}  // namespace velko
