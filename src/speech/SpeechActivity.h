#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/AudioSource.h"
#include "speech/PcmBuffer.h"

namespace velko {

// Which side of the call carried speech when, on the clock of the audio the recogniser heard.
// Each side's level is kept block by block beside that side's own noise floor, so an utterance
// can be credited by what each side said during its own time span, however late the recogniser's
// result comes and whatever the sides did since. The other side's recent audio is kept too, for
// the voice analysis that tells its participants apart.
//
// Thread-safe: recorded from the capture threads, asked on the main thread.
class SpeechActivity {
public:
    // How far back an utterance can still be credited.
    static constexpr double historySeconds = 60;

    // As much of the other side's voice as the voice analysis reads (one window).
    static constexpr uint64_t voiceSampleFrames = 1024;

    // Which sides carried speech in one block.
    struct Speaking {
        bool local = false;
        bool remote = false;
    };

    struct Attribution {
        AudioStreamKind side = AudioStreamKind::local;
        // When the other side spoke: its voice at its loudest in the span, for the voice
        // analysis that tells its participants apart.
        std::optional<PcmBuffer> remoteAudio;
    };

    // The sides' shares of the frames from `position` on (equal lengths; an empty one is a side
    // the capture does not have); answers which of them spoke there.
    Speaking record(uint64_t position, std::span<const int16_t> local,
                    std::span<const int16_t> remote);

    // The side that carried more speech over [from, to) of the clock, each side measured against
    // its own noise floor. With no speech on either side it is the user's.
    Attribution attribute(uint64_t from, uint64_t to) const;

private:
    // Mean power of a block beside the side's floor at that time.
    struct Level {
        float power = 0;
        float floor = 0;
    };
    struct Block {
        uint64_t position = 0;
        uint32_t frames = 0;
        Level local;
        Level remote;
    };
    // Follows the quietest level of a side: falls at once, rises slowly (about 3 dB a second), so
    // a minute of talk never counts as the room's noise.
    struct NoiseFloor {
        std::optional<float> power;
        float follow(float blockPower, uint32_t frames);
    };

    static double speechIn(const Level& level);
    std::optional<PcmBuffer> loudestRemoteVoice(uint64_t from, uint64_t to) const;
    void forget(uint64_t before);

    mutable std::mutex mutex_;
    std::deque<Block> blocks_;
    NoiseFloor localFloor_;
    NoiseFloor remoteFloor_;
    // The other side's samples from remoteStart_ on.
    std::deque<int16_t> remoteSamples_;
    uint64_t remoteStart_ = 0;
};

}  // namespace velko
