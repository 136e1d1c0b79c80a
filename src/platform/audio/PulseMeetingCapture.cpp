#include "platform/audio/PulseMeetingCapture.h"

#include <algorithm>
#include <utility>

#include "platform/Log.h"
#include "platform/audio/MeetingApps.h"

namespace velko {

namespace {

constexpr const char* kClientName = "Velko";

void log(const char* emoji, const std::string& text) {
    Log::line(emoji, "MeetingAudio", text);
}

// The streams of one application: the same program under the same name.
bool sameApplication(const PlaybackStream& one, const PlaybackStream& other) {
    return one.binary == other.binary && one.applicationName == other.applicationName;
}

// Origin 0 of the remote side is the display's audio.
uint32_t originOf(uint32_t playbackIndex) {
    return playbackIndex + 1;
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
    display_ = connection->defaultSink();
    const std::vector<PulseConnection::Sink> outputs = connection->sinks();
    const std::vector<PlaybackStream> playing = connection->playbackStreams();
    const std::optional<PlaybackStream> app = MeetingApps::chooseMeetingApp(playing);
    connection_ = std::move(connection);
    try {
        PulseConnection::Lock lock(*connection_);
        isStopped_ = false;
        for (const PlaybackStream& stream : playing) {
            if (MeetingApps::isMeetingApp(stream)) meetingStreams_[stream.index] = stream;
        }
        local_ = std::make_unique<PulseRecordStream>(
            *connection_, PulseRecordStream::Labels{"Microphone", AudioStreamKind::local},
            PulseRecordStream::Target{}, clock_, onChunk_,
            [this] { lost("The microphone stopped recording"); });
        for (const PulseConnection::Sink& output : outputs) {
            if (output.index != display_.index) keepRunning(output);
        }
        if (!display_.monitor.empty()) {
            recordDisplay();
        } else if (!app) {
            throw AudioCaptureError(AudioCaptureError::Kind::deviceNotAvailable,
                                    "The sound server has no default output to record");
        }
        if (app) {
            log("✅", "Found meeting app: " + MeetingApps::displayName(*app));
            followApplication(*app);
        } else {
            log("⚠️", "No meeting applications detected running");
        }
        // The application's streams are not waited for: one that ends meanwhile is forgotten,
        // and the display's audio stands in for it.
        local_->waitUntilRecording();
        if (displayAudio_) displayAudio_->waitUntilRecording();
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
            playbackStreamEnded(index);
            return;
        }
        connection_->lookUpPlaybackStream(
            index, [this](const PlaybackStream& stream) { playbackStreamAppeared(stream); });
    });
}

// The display's audio is heard whenever no stream of a meeting application is.
void PulseMeetingCapture::recordDisplay() {
    displayAudio_ = std::make_unique<PulseRecordStream>(
        *connection_, PulseRecordStream::Labels{"Display audio", AudioStreamKind::remote},
        PulseRecordStream::Target{display_.monitor, std::nullopt}, clock_,
        [this](const AudioChunk& chunk) {
            if (!followed_.empty()) return;
            // What the application's streams delivered is not heard twice.
            const uint64_t end = chunk.firstFrame + chunk.samples.size();
            if (end <= displayFrom_) return;
            const size_t heard =
                chunk.firstFrame < displayFrom_ ? displayFrom_ - chunk.firstFrame : 0;
            onChunk_(AudioChunk{chunk.stream, chunk.firstFrame + heard,
                                chunk.samples.subspan(heard), chunk.origin});
        },
        [this] { lost("The display's audio stopped recording"); });
}

void PulseMeetingCapture::followApplication(const PlaybackStream& app) {
    application_ = app;
    follow(app);
    for (const auto& [index, stream] : meetingStreams_) {
        if (sameApplication(stream, app)) follow(stream);
    }
}

void PulseMeetingCapture::follow(const PlaybackStream& stream) {
    if (followed_.contains(stream.index)) return;
    const bool displayWasHeard = followed_.empty();
    const uint32_t index = stream.index;
    auto recording = std::make_unique<PulseRecordStream>(
        *connection_,
        PulseRecordStream::Labels{"Meeting audio", AudioStreamKind::remote, originOf(index)},
        PulseRecordStream::Target{"", index}, clock_, onChunk_,
        [this, index] { playbackStreamEnded(index); });
    followed_.emplace(index, Followed{stream, std::move(recording)});
    // From here the application's own stream brings what it plays, from the moment it was made;
    // the display's audio is no longer waited for.
    if (displayWasHeard) onChunk_(AudioChunk{AudioStreamKind::remote, clock_.heard, {}, 0});
    if (stream.sink != display_.index) keepOutputRunning(stream.sink);
}

// The other outputs a meeting application may play on (a headset) are kept running by monitors
// that nobody hears, so that the application's streams there are played and recorded as soon as
// they start. One that appears during the call is found by the first stream played on it. The
// monitors are corked: a corked recording still holds its output at the fragment's latency, and
// the server sends it nothing, where each used to wake the capture's thread with every fragment.
void PulseMeetingCapture::keepRunning(const PulseConnection::Sink& output) {
    RunningOutput& running = runningOutputs_[output.index];
    if (running.monitor) return;
    running.monitor = std::make_unique<PulseRecordStream>(
        *connection_, PulseRecordStream::Labels{"Output monitor", AudioStreamKind::remote},
        PulseRecordStream::Target{output.monitor, std::nullopt, true}, running.clock,
        [](const AudioChunk&) {}, nullptr);
}

void PulseMeetingCapture::keepOutputRunning(uint32_t sink) {
    if (!runningOutputs_.try_emplace(sink).second) return;
    connection_->lookUpSinkMonitor(sink, [this, sink](const std::string& monitor) {
        if (!isStopped_ && !isLost_) keepRunning({sink, monitor});
    });
}

// Both the stream's failure and the server's removal event land here; the first one counts.
void PulseMeetingCapture::playbackStreamEnded(uint32_t index) {
    meetingStreams_.erase(index);
    const auto found = followed_.find(index);
    if (found == followed_.end()) return;
    // With the server gone every stream fails first: that is a loss, not a switch.
    if (!connection_->isConnected()) {
        lost("The sound server went away");
        return;
    }
    forget(found);
    if (!followed_.empty()) return;
    std::vector<PlaybackStream> playing;
    for (const auto& [other, stream] : meetingStreams_) playing.push_back(stream);
    if (const auto next = MeetingApps::chooseMeetingApp(playing)) {
        log("✅", "Found meeting app: " + MeetingApps::displayName(*next));
        followApplication(*next);
        return;
    }
    log("⚠️", MeetingApps::displayName(*application_) +
                      " stopped playing - capturing system audio until a meeting app plays again");
    application_.reset();
    if (!displayAudio_) lost("The sound server has no default output to record");
}

void PulseMeetingCapture::playbackStreamAppeared(const PlaybackStream& stream) {
    if (!isCapturing_ || isStopped_ || isLost_ || !MeetingApps::isMeetingApp(stream)) return;
    meetingStreams_[stream.index] = stream;
    if (followed_.empty()) {
        log("✅", "Found meeting app: " + MeetingApps::displayName(stream));
        followApplication(stream);
        return;
    }
    if (sameApplication(stream, *application_)) {
        follow(stream);
        return;
    }
    // A browser may play anything; a dedicated meeting client that starts playing wins over it.
    if (!MeetingApps::isBrowser(*application_) || MeetingApps::isBrowser(stream)) return;
    log("✅", "Found meeting app: " + MeetingApps::displayName(stream));
    while (!followed_.empty()) forget(followed_.begin());
    followApplication(stream);
}

// The stream may be the one whose callback we are in: it goes quiet now and is freed later. Its
// last samples are heard, and the display's audio takes over after them.
void PulseMeetingCapture::forget(std::map<uint32_t, Followed>::iterator followed) {
    if (const auto end = followed->second.recording->finish()) {
        displayFrom_ = std::max(displayFrom_, *end);
    }
    followed->second.recording->detach();
    onChunk_(AudioChunk{AudioStreamKind::remote, clock_.heard, {}, originOf(followed->first)});
    retired_.push_back(std::move(followed->second.recording));
    followed_.erase(followed);
}

// On the loop's thread, loop locked. The streams go quiet at once; they are freed by stop().
void PulseMeetingCapture::lost(const std::string& why) {
    if (isLost_ || !isCapturing_) return;
    isLost_ = true;
    log("❌", "Audio capture lost: " + why);
    connection_->watchForLoss(nullptr);
    connection_->stopWatchingPlaybackStreams();
    for (auto* stream : {local_.get(), displayAudio_.get()}) {
        if (stream) stream->detach();
    }
    for (auto& [index, followed] : followed_) followed.recording->detach();
    for (auto& [sink, running] : runningOutputs_) {
        if (running.monitor) running.monitor->detach();
    }
    if (onLost_) std::exchange(onLost_, nullptr)(why);
}

void PulseMeetingCapture::stop() {
    if (!connection_) return;
    {
        PulseConnection::Lock lock(*connection_);
        // Nothing the loop still has queued may make a stream from here on.
        isStopped_ = true;
        connection_->watchForLoss(nullptr);
        connection_->stopWatchingPlaybackStreams();
        onLost_ = nullptr;
        local_.reset();
        displayAudio_.reset();
        followed_.clear();
        runningOutputs_.clear();
        retired_.clear();
        meetingStreams_.clear();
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
    if (!followed_.empty()) return RemoteTarget::application;
    return displayAudio_ ? RemoteTarget::display : RemoteTarget::none;
}

std::optional<PlaybackStream> PulseMeetingCapture::capturedApplication() const {
    if (!connection_) return std::nullopt;
    PulseConnection::Lock lock(*connection_);
    if (followed_.empty()) return std::nullopt;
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
            *connection_, PulseRecordStream::Labels{"Microphone", AudioStreamKind::local},
            PulseRecordStream::Target{}, clock_, std::move(onChunk),
            [report] { report("The microphone stopped recording"); });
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
