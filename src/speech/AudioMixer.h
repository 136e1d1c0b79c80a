#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "platform/audio/AudioSource.h"

namespace velko {

// One run of mixed frames, with each stream's own share of them (silence where a stream had
// nothing), so that who spoke can be told from the same frames the recogniser hears.
struct MixedAudio {
    std::span<const int16_t> samples;
    std::span<const int16_t> local;
    std::span<const int16_t> remote;
};

// Mixes the streams of one audio source into the one signal the recogniser hears: sample by
// sample on the source's frame clock (from the first frame heard), summed and clipped to 16 bits. A
// frame leaves once every stream has delivered it; a stream that falls further behind than the lag
// limit (a stalled meeting stream, a suspended monitor) counts as silence there, so the other
// stream is never held up for longer. A small gap in a stream is silence.
//
// No stream is ever dropped for its timing: audio that arrives for frames already mixed is mixed
// late, from the next frame on, and a stream whose frames jump ahead by more than the lag limit (a
// replaced stream placed by another clock) is pulled back to where it left off. Either way the
// stream keeps its new place, and the change is logged. Thread-safe: each stream may deliver from
// its own thread.
class AudioMixer {
public:
    using Output = std::function<void(const MixedAudio&)>;

    // 0.25 s at 16 kHz.
    static constexpr uint64_t defaultMaxLagFrames = 4000;

    // `output` receives the mixed frames in order, one call at a time.
    AudioMixer(const std::vector<AudioStreamKind>& streams, Output output,
               uint64_t maxLagFrames = defaultMaxLagFrames);

    void push(const AudioChunk& chunk);

private:
    struct Stream {
        uint64_t start = 0;  // frame of pending.front()
        std::vector<int16_t> pending;
        int64_t shift = 0;  // added to the source's frame numbers
        uint64_t end() const { return start + pending.size(); }
    };

    void accept(AudioStreamKind kind, Stream& stream, uint64_t firstFrame,
                std::span<const int16_t> samples);
    void emitReady();

    const Output output_;
    const uint64_t maxLagFrames_;
    std::mutex mutex_;
    std::map<AudioStreamKind, Stream> streams_;
    bool started_ = false;
    uint64_t next_ = 0;  // the first frame not yet mixed
    std::vector<int32_t> sums_;
    std::vector<int16_t> mixed_;
    std::array<std::vector<int16_t>, 2> shares_;
};

}  // namespace velko
