#pragma once

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/speech/PocketSphinxRecognizer.h"

// Clients of the sound server that stand beside the app in a benchmark: a recording client of a
// source, the moment the server hands it a sentence's last sound, and a bare decoder with the
// app's recogniser and settings fed by such a client (the floor the app's speech path is measured
// against).
namespace velko::bench {

using SteadyClock = std::chrono::steady_clock;

constexpr int kRate = 16000;

// Root mean square of the samples, full scale 1.
inline float levelOf(std::span<const int16_t> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (const int16_t s : samples) sum += static_cast<double>(s) * s;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0);
}

// A stream of the default server at 16 kHz mono S16 with `attributes` (the rest the server's
// choice); throws when it cannot be had.
inline pa_simple* openStream(const std::string& application, pa_stream_direction_t direction,
                             const std::string& device, pa_buffer_attr attributes) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    attributes.maxlength = static_cast<uint32_t>(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, application.c_str(), direction,
                                      device.empty() ? nullptr : device.c_str(), "bench", &spec,
                                      nullptr, &attributes, &error);
    if (!stream) throw std::runtime_error("no stream on " + device + ": " + pa_strerror(error));
    return stream;
}

// A recording stream of `source` at 16 kHz mono S16 in fragments of `frames`, each handed to
// `onFragment` on the client's own thread as the server delivers it, with the time it arrived.
class RecordingClient {
public:
    using Handler = std::function<void(std::span<const int16_t>, SteadyClock::time_point)>;

    RecordingClient(const std::string& source, std::size_t frames, Handler onFragment)
        : frames_(frames), onFragment_(std::move(onFragment)) {
        pa_buffer_attr attributes{};
        attributes.fragsize = static_cast<uint32_t>(frames * sizeof(int16_t));
        stream_ = openStream("velko-bench", PA_STREAM_RECORD, source, attributes);
        thread_ = std::thread([this] { readAll(); });
    }
    ~RecordingClient() {
        stopping_ = true;
        thread_.join();
        pa_simple_free(stream_);
    }
    RecordingClient(const RecordingClient&) = delete;
    RecordingClient& operator=(const RecordingClient&) = delete;

private:
    void readAll() {
        std::vector<int16_t> fragment(frames_);
        while (!stopping_) {
            int error = 0;
            if (pa_simple_read(stream_, fragment.data(), fragment.size() * sizeof(int16_t),
                               &error) < 0)
                return;
            onFragment_(fragment, SteadyClock::now());
        }
    }

    const std::size_t frames_;
    const Handler onFragment_;
    pa_simple* stream_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A monitor of one side of the call, in 10 ms fragments: when the server handed it each fragment
// louder than the room (-40 dBFS), which is when the app's own stream can have the same sound at
// the earliest. The clock of "end of speech" starts at a sentence's last such fragment.
class SoundMonitor {
public:
    static constexpr float kSpeechLevel = 0.01F;

    explicit SoundMonitor(std::string source) : source_(std::move(source)) { connect(); }

    // Records anew, after the sound server came back; what it heard before stays.
    void connect() {
        client_.reset();
        client_ = std::make_unique<RecordingClient>(
            source_, kRate / 100, [this](std::span<const int16_t> fragment, auto at) {
                if (levelOf(fragment) < kSpeechLevel) return;
                std::lock_guard lock(mutex_);
                sounds_.push_back(at);
            });
    }

    // The first loud fragment at or after `from`.
    std::optional<SteadyClock::time_point> firstSoundFrom(SteadyClock::time_point from) const {
        std::lock_guard lock(mutex_);
        const auto found = std::lower_bound(sounds_.begin(), sounds_.end(), from);
        if (found == sounds_.end()) return std::nullopt;
        return *found;
    }
    // The last loud fragment from `from` and before `to`.
    std::optional<SteadyClock::time_point> lastSoundBetween(SteadyClock::time_point from,
                                                            SteadyClock::time_point to) const {
        std::lock_guard lock(mutex_);
        const auto end = std::lower_bound(sounds_.begin(), sounds_.end(), to);
        if (end == sounds_.begin() || *(end - 1) < from) return std::nullopt;
        return *(end - 1);
    }

private:
    const std::string source_;
    mutable std::mutex mutex_;
    std::vector<SteadyClock::time_point> sounds_;
    std::unique_ptr<RecordingClient> client_;
};

// The recogniser of the app with its settings, fed by a recording client of `source` in the
// app's own fragments (1024 frames): what the speech path costs and takes with nothing of the
// app around it.
class BareDecoder {
public:
    struct Final {
        std::string text;
        SteadyClock::time_point at;
    };

    BareDecoder(PocketSphinxRecognizer& recognizer, std::string source)
        : source_(std::move(source)),
          task_(recognizer.startTask([this](const std::optional<RecognitionResult>& result,
                                            const std::optional<RecognitionError>&) {
              if (!result || !result->isFinal || result->formattedString.empty()) return;
              std::lock_guard lock(mutex_);
              finals_.push_back({result->formattedString, SteadyClock::now()});
          })) {
        connect();
    }
    ~BareDecoder() {
        client_.reset();
        task_->cancel();
    }

    // Records anew, after the sound server came back: what was cut off is an utterance of its
    // own, as the app ends the sentence a lost server cut.
    void connect() {
        if (client_) {
            client_.reset();
            task_->endUtterance();
        }
        client_ = std::make_unique<RecordingClient>(
            source_, 1024,
            [this](std::span<const int16_t> fragment, auto) { task_->append(fragment); });
    }

    std::vector<Final> finals() const {
        std::lock_guard lock(mutex_);
        return finals_;
    }

private:
    const std::string source_;
    mutable std::mutex mutex_;
    std::vector<Final> finals_;
    std::shared_ptr<RecognitionTask> task_;
    std::unique_ptr<RecordingClient> client_;
};

// One playback stream that stays open, as an application's or a microphone's does: it plays
// what it is given to say, and between sentences `filler` (digital silence, or a room's hiss) in
// 10 ms blocks, paced by the server (a write waits while `bufferMs` are queued: call audio asks
// for 10 to 200). `name` is the application the server sees; `device` the output (empty: the
// default one).
class PlaybackTrack {
public:
    PlaybackTrack(const std::string& name, const std::string& device, float fillerLevel,
                  int bufferMs = 50)
        : fillerLevel_(fillerLevel) {
        pa_buffer_attr attributes{};
        attributes.tlength = static_cast<uint32_t>(kRate * bufferMs / 1000 * sizeof(int16_t));
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        stream_ = openStream(name, PA_STREAM_PLAYBACK, device, attributes);
        thread_ = std::thread([this] { playAll(); });
    }
    ~PlaybackTrack() {
        stopping_ = true;
        thread_.join();
        pa_simple_free(stream_);
    }
    PlaybackTrack(const PlaybackTrack&) = delete;
    PlaybackTrack& operator=(const PlaybackTrack&) = delete;

    // Queues a sentence; it plays after what is queued.
    void say(std::vector<int16_t> samples) {
        std::lock_guard lock(mutex_);
        queued_.insert(queued_.end(), samples.begin(), samples.end());
    }
    // Whether everything given has been written to the server.
    bool saidAll() const {
        std::lock_guard lock(mutex_);
        return next_ >= queued_.size();
    }

private:
    void playAll() {
        constexpr std::size_t kBlock = kRate / 100;
        std::vector<int16_t> block(kBlock);
        unsigned noise = 12345;
        while (!stopping_) {
            {
                std::lock_guard lock(mutex_);
                for (auto& sample : block) {
                    if (next_ < queued_.size()) {
                        sample = queued_[next_++];
                    } else {
                        noise = noise * 1103515245U + 12345U;
                        const float uniform =
                            static_cast<float>((noise >> 8) & 0xffff) / 32768.0F - 1;
                        sample = static_cast<int16_t>(uniform * fillerLevel_ * 32767.0F);
                    }
                }
            }
            int error = 0;
            if (pa_simple_write(stream_, block.data(), block.size() * sizeof(int16_t), &error) < 0)
                return;
        }
    }

    const float fillerLevel_;
    pa_simple* stream_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<int16_t> queued_;
    std::size_t next_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace velko::bench
