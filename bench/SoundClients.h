#pragma once

#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/speech/PocketSphinxRecognizer.h"
#include "support/PlayedSound.h"

// Clients of the sound server that stand beside the app in a benchmark: a bare decoder with the
// app's recogniser and settings fed by a recording client (the floor the app's speech path is
// measured against), and players that stay open as an application's or a microphone's stream does.
// The monitor of a side, when the server handed it a sentence's last sound, is the tests' listener
// (test::PlayedSound).
namespace velko::bench {

using SteadyClock = std::chrono::steady_clock;

constexpr int kRate = 16000;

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
        client_ = std::make_unique<test::RecordingClient>(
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
    std::unique_ptr<test::RecordingClient> client_;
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
        stream_ = test::openSoundStream(name, PA_STREAM_PLAYBACK, device, attributes);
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
