#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioSource.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"

namespace velko {

// The call's audio from the sound server: the meeting application's playback streams alone (or,
// when no meeting application plays, everything the default sink plays) as the remote stream,
// and the default microphone as the local one.
//
// A meeting application may play on several streams at once and replace them at any moment (one
// for each sentence, a new one when a participant joins): every stream of the followed
// application is recorded and the remote side is their sum. When its last stream ends, the remote
// side is the whole display's audio until a meeting application plays again, which it then
// follows.
//
// The display's audio is recorded from start to stop, whether it is heard or not, and so is every
// other output, unheard. A new recording of an output that nothing records delivers its first
// samples a second or more late, and the output itself plays a new stream late while it wakes
// up; with the output's monitor already running, a new stream is played and recorded within a
// few milliseconds. So the fallback is there at once, and so is every new stream of the meeting
// application, whichever output it plays on.
//
// Every stream takes its place on the capture's clock by what it delivers, whenever it starts.
// When the sound server goes away, or the microphone or the display's audio stops recording, the
// capture is lost: it delivers nothing more and says so once.
class PulseMeetingCapture final : public AudioSource {
public:
    enum class RemoteTarget { none, application, display };

    PulseMeetingCapture() = default;
    ~PulseMeetingCapture() override;

    std::vector<AudioStreamKind> streams() const override;
    void start(ChunkHandler onChunk, LossHandler onLost) override;
    void stop() override;

    RemoteTarget remoteTarget() const;
    // The playback stream recorded while the target is an application (the first of its streams).
    std::optional<PlaybackStream> capturedApplication() const;

private:
    struct Followed {
        PlaybackStream playback;
        std::unique_ptr<PulseRecordStream> recording;
    };

    // All of these run with the loop locked.
    void followApplication(const PlaybackStream& app);
    void follow(const PlaybackStream& stream);
    void recordDisplay();
    void keepRunning(const PulseConnection::Sink& output);
    void keepOutputRunning(uint32_t sink);
    void playbackStreamEnded(uint32_t index);
    void playbackStreamAppeared(const PlaybackStream& stream);
    void forget(std::map<uint32_t, Followed>::iterator followed);
    void lost(const std::string& why);

    std::unique_ptr<PulseConnection> connection_;
    ChunkHandler onChunk_;
    LossHandler onLost_;
    PulseConnection::Sink display_;

    // Guarded by the loop's lock.
    std::unique_ptr<PulseRecordStream> local_;
    std::unique_ptr<PulseRecordStream> displayAudio_;
    // The followed application's streams by their playback stream's index.
    std::map<uint32_t, Followed> followed_;
    // Monitors of other outputs, recorded only to keep those outputs running; by sink index.
    struct RunningOutput {
        CaptureClock clock;
        std::unique_ptr<PulseRecordStream> monitor;
    };
    std::map<uint32_t, RunningOutput> runningOutputs_;
    // Every meeting application's playback stream that plays now, by index.
    std::map<uint32_t, PlaybackStream> meetingStreams_;
    // Streams that ended inside their own callbacks wait here to be freed.
    std::vector<std::unique_ptr<PulseRecordStream>> retired_;
    std::optional<PlaybackStream> application_;
    // The frame after the last one the application's streams delivered: the display's audio
    // before it was heard through them.
    uint64_t displayFrom_ = 0;
    CaptureClock clock_;
    bool isCapturing_ = false;
    bool isLost_ = false;
    bool isStopped_ = false;
};

// The default microphone alone, as the local stream.
class PulseMicrophoneCapture final : public AudioSource {
public:
    PulseMicrophoneCapture() = default;
    ~PulseMicrophoneCapture() override;

    std::vector<AudioStreamKind> streams() const override { return {AudioStreamKind::local}; }
    void start(ChunkHandler onChunk, LossHandler onLost) override;
    void stop() override;

private:
    std::unique_ptr<PulseConnection> connection_;
    std::unique_ptr<PulseRecordStream> stream_;
    CaptureClock clock_;
};

}  // namespace velko
