#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/AudioSource.h"
#include "speech/PcmBuffer.h"

namespace velko {

// Which side of the call spoke last, told from the chunks on their way to the recogniser: the
// other side's last speech chunk is kept while it is at least as loud as the user's, and dropped
// once the user is louder. Both streams deliver all the time (a microphone hears its own quiet
// room), so "the last chunk" alone would flip between the sides at random.
//
// Thread-safe: both streams of a capture report from their own threads.
class RecentRemoteAudio {
public:
    void heard(AudioStreamKind stream, std::span<const int16_t> samples);
    // The other side's last speech, while the other side is the one talking.
    std::optional<PcmBuffer> buffer() const;

private:
    mutable std::mutex mutex_;
    float localLevel_ = 0;
    float remoteLevel_ = 0;
    std::optional<std::vector<int16_t>> remote_;
};

}  // namespace velko
