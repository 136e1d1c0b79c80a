#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct pa_simple;

namespace velko::test {

// A listener beside the call: records one source of the test's sound server (an output's monitor)
// in 10 ms fragments and tells when the server last played a sound louder than a quiet room
// (-40 dBFS). The server may play a stream later than its player wrote it; this is when the sound
// was really there to be heard, which is what the other side of a call answers.
class PlayedSound {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Throws std::runtime_error when the source cannot be recorded.
    explicit PlayedSound(const std::string& source);
    ~PlayedSound();
    PlayedSound(const PlayedSound&) = delete;
    PlayedSound& operator=(const PlayedSound&) = delete;

    std::optional<TimePoint> lastSound() const;

private:
    void listen();

    pa_simple* stream_ = nullptr;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::optional<TimePoint> lastSound_;
    std::thread thread_;
};

}  // namespace velko::test
