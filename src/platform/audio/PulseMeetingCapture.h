#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioSource.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"

namespace velko {

// The call's audio from the sound server: the meeting application's playback stream alone (or,
// when no meeting application plays, everything the default sink plays) as the remote stream,
// and the default microphone as the local one.
//
// When the application's stream ends, the remote side falls back to the whole display's audio
// and the capture watches for a meeting application to play again, which it then follows. Every
// stream takes its place on the capture's clock by what it delivers, whenever it starts. When the
// sound server goes away, or the microphone or the display's audio stops recording, the capture
// is lost: it delivers nothing more and says so once.
class PulseMeetingCapture final : public AudioSource {
public:
    enum class RemoteTarget { none, application, display };

    PulseMeetingCapture() = default;
    ~PulseMeetingCapture() override;

    std::vector<AudioStreamKind> streams() const override;
    void start(ChunkHandler onChunk, LossHandler onLost) override;
    void stop() override;

    RemoteTarget remoteTarget() const;
    // The playback stream recorded while the target is an application.
    std::optional<PlaybackStream> capturedApplication() const;

private:
    // All of these run with the loop locked.
    void captureApplicationAudio(const PlaybackStream& app);
    void captureSystemAudio();
    void applicationEnded(uint32_t index);
    void playbackStreamAppeared(const PlaybackStream& stream);
    void replaceRemote(std::unique_ptr<PulseRecordStream> stream);
    void lost(const std::string& why);

    std::unique_ptr<PulseConnection> connection_;
    ChunkHandler onChunk_;
    LossHandler onLost_;
    std::string displayMonitor_;

    // Guarded by the loop's lock.
    std::unique_ptr<PulseRecordStream> local_;
    std::unique_ptr<PulseRecordStream> remote_;
    // Streams that ended inside their own callbacks wait here to be freed.
    std::vector<std::unique_ptr<PulseRecordStream>> retired_;
    RemoteTarget target_ = RemoteTarget::none;
    std::optional<PlaybackStream> application_;
    CaptureClock clock_;
    bool isCapturing_ = false;
    bool isLost_ = false;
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
