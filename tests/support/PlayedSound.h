#pragma once

#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

// Clients of the test's sound server that stand beside the app: a stream of it at the
// recogniser's format, a recording client of one source, and a listener that tells when the
// server played a sound.
namespace velko::test {

// Root mean square of the samples, full scale 1.
float levelOf(std::span<const int16_t> samples);

// A stream of the default server at 16 kHz mono S16 with `attributes` (the rest the server's
// choice) for `application`, on `device` (empty: the default one); throws std::runtime_error when
// it cannot be had.
pa_simple* openSoundStream(const std::string& application, pa_stream_direction_t direction,
                           const std::string& device, pa_buffer_attr attributes);

// A recording stream of `source` in fragments of `frames`, each handed to `onFragment` on the
// client's own thread as the server delivers it, with the time it arrived. A monitor delivers
// silence too, so a read never waits long; the client stops reading once its server is gone.
class RecordingClient {
public:
    using Handler =
        std::function<void(std::span<const int16_t>, std::chrono::steady_clock::time_point)>;

    RecordingClient(const std::string& source, std::size_t frames, Handler onFragment);
    ~RecordingClient();
    RecordingClient(const RecordingClient&) = delete;
    RecordingClient& operator=(const RecordingClient&) = delete;

private:
    void readAll();

    const std::size_t frames_;
    const Handler onFragment_;
    pa_simple* stream_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A listener beside the call: records one source of the sound server (an output's monitor) in
// 10 ms fragments and keeps when the server handed it each fragment louder than a quiet room
// (-40 dBFS). The server may play a stream later than its player wrote it; this is when the sound
// was really there to be heard, which is what the other side of a call answers, and when the
// app's own stream can have the same sound at the earliest.
class PlayedSound {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr float kSoundLevel = 0.01F;

    // Throws std::runtime_error when the source cannot be recorded.
    explicit PlayedSound(std::string source);

    // Records anew, after the sound server came back; what it heard before stays.
    void connect();

    // The last loud fragment so far.
    std::optional<TimePoint> lastSound() const;
    // The first loud fragment at or after `from`.
    std::optional<TimePoint> firstSoundFrom(TimePoint from) const;
    // The last loud fragment from `from` and before `to`.
    std::optional<TimePoint> lastSoundBetween(TimePoint from, TimePoint to) const;

private:
    const std::string source_;
    mutable std::mutex mutex_;
    std::vector<TimePoint> sounds_;
    std::unique_ptr<RecordingClient> client_;
};

}  // namespace velko::test
