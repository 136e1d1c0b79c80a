#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioSource.h"
#include "platform/audio/PulseConnection.h"

struct pa_stream;

namespace velko {

// The frame clock that the streams of one capture share: how far the furthest of them has
// delivered. A stream takes its place on it when its first samples arrive (a new recording stream
// of the server delivers them a second or more after it was made), so a stream that starts late,
// or replaces another, is in step with the ones already running. Loop thread only.
struct CaptureClock {
    uint64_t heard = 0;
};

// One recording stream of the sound server at 16 kHz mono S16, handed on in chunks of 1024
// frames (the block the level meters and the diarization analyse) on the connection's loop
// thread, loop locked.
class PulseRecordStream {
public:
    struct Target {
        std::string source;                 // empty: whatever the server picks
        std::optional<uint32_t> monitorOf;  // a playback stream whose audio alone is recorded
    };
    static constexpr size_t chunkFrames = 1024;

    // Starts connecting; call with the loop locked. `onEnded` runs on the loop's thread when the
    // stream fails or ends after it was ready (a recorded application went away). `clock` must
    // outlive the stream.
    PulseRecordStream(PulseConnection& connection, const char* name, const Target& target,
                      AudioStreamKind kind, CaptureClock& clock, AudioSource::ChunkHandler onChunk,
                      std::function<void()> onEnded);
    // Disconnects; call with the loop locked, never from this stream's own callbacks.
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Stops delivering at once; safe inside this stream's own callbacks (it is freed later).
    void detach();

    // Waits, loop locked, until the stream records; throws AudioCaptureError when it cannot.
    void waitUntilRecording();

private:
    struct Callbacks;

    void read();
    void takePlace();

    PulseConnection& connection_;
    const std::string name_;
    pa_stream* stream_ = nullptr;
    const AudioStreamKind kind_;
    CaptureClock& clock_;
    std::optional<uint64_t> nextFrame_;  // none until the first samples arrive
    const AudioSource::ChunkHandler onChunk_;
    const std::function<void()> onEnded_;
    bool wasReady_ = false;
    std::vector<int16_t> pending_;
};

}  // namespace velko
