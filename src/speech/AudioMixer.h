#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "platform/audio/AudioSource.h"

namespace velko {

// Mixes the streams of one audio source into the one signal the recogniser hears: sample by
// sample on the source's frame clock (from the first frame heard), summed and clipped to 16 bits. A
// frame leaves once every stream has delivered it; a stream that falls further behind than the lag
// limit (a stalled meeting stream, a suspended monitor) counts as silence there, so the other
// stream is never held up for longer. Samples that arrive for frames already mixed are dropped; a
// gap in a stream is silence. Thread-safe: each stream may deliver from its own thread.
class AudioMixer {
public:
    using Output = std::function<void(std::span<const int16_t>)>;

    // 0.25 s at 16 kHz.
    static constexpr uint64_t defaultMaxLagFrames = 4000;

    // `output` receives the mixed samples in frame order, one call at a time.
    AudioMixer(const std::vector<AudioStreamKind>& streams, Output output,
               uint64_t maxLagFrames = defaultMaxLagFrames);

    void push(const AudioChunk& chunk);

private:
    struct Stream {
        uint64_t start = 0;  // frame of pending.front()
        std::vector<int16_t> pending;
        uint64_t end() const { return start + pending.size(); }
    };

    void accept(Stream& stream, uint64_t firstFrame, std::span<const int16_t> samples);
    void emitReady();
    int16_t mixedFrame(uint64_t frame) const;

    const Output output_;
    const uint64_t maxLagFrames_;
    std::mutex mutex_;
    std::map<AudioStreamKind, Stream> streams_;
    bool started_ = false;
    uint64_t next_ = 0;  // the first frame not yet mixed
    std::vector<int16_t> mixed_;
};

}  // namespace velko
