#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <utility>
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
// sample on the source's frame clock (from the first frame heard), summed and clipped to 16 bits.
// Each stream is a side and an origin: the streams of one side (several streams of a meeting
// application at once) add up to that side's share; one that said it stopped and has nothing left
// is forgotten. A
// frame leaves once every stream has delivered it: a stream that said it stopped (an empty chunk)
// holds nothing back until it delivers again, and one that falls further behind than the lag
// limit (a stalled meeting stream, a suspended monitor) counts as silence there, so the other
// stream is never held up for longer. A small gap in a stream is silence.
//
// No stream is ever dropped for its timing, and none keeps a delay. A stream that joins with the
// burst it recorded meanwhile reaches back before the frames that have left: that part is mixed
// at once, on its own, and the rest keeps its place beside the other side, as does a stream that
// starts or resumes after the mix went on without it. A stream delivering in step whose frames
// all belong before the mix (its clock runs behind) or jump ahead by more than the lag limit (a
// replaced stream placed by another clock) is realigned to where it left off. Shifts of a block or
// more are logged. Thread-safe: each stream may deliver from its own thread.
class AudioMixer {
public:
    using Output = std::function<void(const MixedAudio&)>;

    // 0.25 s at 16 kHz.
    static constexpr uint64_t defaultMaxLagFrames = 4000;

    // `output` receives the mixed frames in order, one call at a time.
    AudioMixer(const std::vector<AudioStreamKind>& streams, Output output,
               uint64_t maxLagFrames = defaultMaxLagFrames);

    void push(const AudioChunk& chunk);
    // Mixes what the streams hold, the missing frames of the slower one as silence: nothing more
    // comes (the source was lost), and nothing heard may wait.
    void flush();

private:
    using StreamKey = std::pair<AudioStreamKind, uint32_t>;  // side and origin
    struct Stream {
        uint64_t start = 0;  // frame of pending.front()
        std::vector<int16_t> pending;
        int64_t shift = 0;  // added to the source's frame numbers
        bool delivering = true;
        bool inStep = false;  // delivered since it (re)started: its chunks follow each other
        uint64_t end() const { return start + pending.size(); }
    };

    Stream& streamFor(const AudioChunk& chunk);
    void accept(AudioStreamKind kind, Stream& stream, uint64_t firstFrame,
                std::span<const int16_t> samples);
    void emitReady();
    void emitUpTo(uint64_t ready);
    void emitAlone(AudioStreamKind kind, std::span<const int16_t> samples);

    const Output output_;
    const uint64_t maxLagFrames_;
    std::mutex mutex_;
    std::map<StreamKey, Stream> streams_;
    bool started_ = false;
    uint64_t next_ = 0;  // the first frame not yet mixed
    std::vector<AudioStreamKind> sides_;
    std::vector<int32_t> sums_;
    std::array<std::vector<int32_t>, 2> sideSums_;
    std::vector<int16_t> mixed_;
    std::array<std::vector<int16_t>, 2> shares_;
};

}  // namespace velko
