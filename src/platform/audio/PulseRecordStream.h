#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioSource.h"
#include "platform/audio/PulseConnection.h"

struct pa_stream;

namespace velko {

// The frame clock that the streams of one capture share: frames since the capture began, by
// the system's steady clock. A stream takes its place on it when its first samples arrive, the
// newest of them at the moment they arrive, whenever that is: a new recording stream of the
// server delivers them anything from milliseconds to a second or two after it was made, and each
// stream is placed on its own, so the lateness of one never shifts another. `heard` is how far the
// furthest of them has delivered. Loop thread only.
struct CaptureClock {
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    uint64_t heard = 0;

    // The frame that the clock is at now.
    uint64_t now() const;
};

// One recording stream of the sound server at 16 kHz mono S16, handed on in chunks of 1024
// frames (the block the level meters and the diarization analyse) on the connection's loop
// thread, loop locked; only its first samples and its last come as they are.
class PulseRecordStream {
public:
    struct Target {
        std::string source;                 // empty: whatever the server picks
        std::optional<uint32_t> monitorOf;  // a playback stream whose audio alone is recorded
        // Held open, never delivering: it only keeps its source running at the fragment's
        // latency, and the server sends it nothing, so it costs the loop no wake-up.
        bool corked = false;
    };
    static constexpr size_t chunkFrames = 1024;

    // What the stream's chunks say they are.
    struct Labels {
        const char* name;  // for the log
        AudioStreamKind kind;
        uint32_t origin = 0;
    };

    // Starts connecting; call with the loop locked. `onEnded` runs on the loop's thread when the
    // stream fails or ends (a recorded application went away, perhaps before recording began).
    // `clock` must outlive the stream.
    PulseRecordStream(PulseConnection& connection, const Labels& labels, const Target& target,
                      CaptureClock& clock, AudioSource::ChunkHandler onChunk,
                      std::function<void()> onEnded);
    // Disconnects; call with the loop locked, never from this stream's own callbacks.
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Stops delivering at once; safe inside this stream's own callbacks (it is freed later).
    void detach();

    // Hands on what the stream has and holds short of a block, as its recording ends: the
    // last samples of a stream that ends are heard, not left waiting for a block that never
    // fills. Answers the frame after its last sample, if it took a place.
    std::optional<uint64_t> finish();

    // Waits, loop locked, until the stream records; throws AudioCaptureError when it cannot.
    void waitUntilRecording();

private:
    struct Callbacks;

    void read();
    void takePlace();
    // Hands on the first `frames` held samples as one chunk.
    void handOn(size_t frames);

    PulseConnection& connection_;
    const std::string name_;
    pa_stream* stream_ = nullptr;
    const AudioStreamKind kind_;
    const uint32_t origin_;
    CaptureClock& clock_;
    std::optional<uint64_t> nextFrame_;  // none until the first samples arrive
    const AudioSource::ChunkHandler onChunk_;
    const std::function<void()> onEnded_;
    std::vector<int16_t> pending_;
};

}  // namespace velko
