#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velko {

// The format every audio source delivers and the recogniser takes.
inline constexpr int kSpeechSampleRate = 16000;

// The two sides of a call: the user's microphone, and what the other participants say (the
// meeting application's audio, or the whole display's).
enum class AudioStreamKind { local, remote };

// A run of 16 kHz mono signed 16-bit samples of one stream. `firstFrame` places it on the
// source's frame clock: frames since the source started, shared by all streams of one source, so
// the consumer can line the streams up sample by sample. A jump in `firstFrame` is a dropout. A
// chunk without samples says that the stream stopped delivering for now (the application it
// records stopped playing): the consumer need not wait for it until its next samples.
//
// One side may be recorded by several streams at once (a meeting application that plays each
// participant, or each sentence, on a stream of its own): `origin` tells them apart, and the
// consumer adds up the streams of a side. Origin 0 is the side's standing stream, the one the
// consumer waits for from the start.
struct AudioChunk {
    AudioStreamKind stream = AudioStreamKind::local;
    uint64_t firstFrame = 0;
    std::span<const int16_t> samples;
    uint32_t origin = 0;
};

// Why a source could not start.
class AudioCaptureError : public std::runtime_error {
public:
    enum class Kind {
        engineInitializationFailed,
        mixerInitializationFailed,
        formatSetupFailed,
        engineNotInitialized,
        deviceNotAvailable,
        permissionDenied,
    };

    AudioCaptureError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// One capture of call audio (the meeting's audio with the microphone, or the microphone alone).
// The rest of the system sees chunks of samples, never the sound server.
class AudioSource {
public:
    using ChunkHandler = std::function<void(const AudioChunk&)>;
    // Told, once, that the source lost what it records (the sound server went away, a device was
    // removed) and delivers nothing more; on the source's own thread.
    using LossHandler = std::function<void(const std::string& why)>;

    virtual ~AudioSource() = default;

    // The streams this source delivers, each on the same frame clock.
    virtual std::vector<AudioStreamKind> streams() const = 0;

    // Starts every stream; chunks then arrive on the source's own threads (possibly two at once,
    // one per stream) until stop() or a loss. Blocks while it talks to the sound server, so call
    // it off the main thread. Throws AudioCaptureError when the source cannot start; nothing is
    // delivered then. `onLost` may be empty.
    virtual void start(ChunkHandler onChunk, LossHandler onLost) = 0;

    // Stops delivery. When it returns no handler call is running and none will start. Blocking;
    // safe on a source that never started, and the second time. Destroying a source stops it.
    virtual void stop() = 0;
};

// Tells that the sound server is back, for as long as it lives.
class AudioServerWatch {
public:
    virtual ~AudioServerWatch() = default;
};

// Makes the capture paths, a new source for every recognition start.
class AudioSourceFactory {
public:
    virtual ~AudioSourceFactory() = default;

    // Watches for the sound server to come back after it went away: `onBack` runs, on a thread
    // of the watch's own, each time it is there again. Null when that cannot be told; the
    // capture then retries on its schedule alone.
    virtual std::unique_ptr<AudioServerWatch> watchForServer(std::function<void()> onBack) {
        (void)onBack;
        return nullptr;
    }

    // The meeting application's audio (or the whole display's when no meeting application runs)
    // as the remote stream, with the default microphone as the local stream.
    virtual std::unique_ptr<AudioSource> makeMeetingCapture() = 0;
    // The default microphone alone (local stream): the fallback when the meeting capture fails.
    virtual std::unique_ptr<AudioSource> makeMicrophoneCapture() = 0;
};

}  // namespace velko
