/*
 * Tracks both streams' latest levels under one lock and keeps a copy of the remote side's last
 * loud chunk for buffer().
 */
#include "speech/RecentRemoteAudio.h"

#include "speech/AudioLevelMeter.h"

namespace velko {

void RecentRemoteAudio::heard(AudioStreamKind stream, std::span<const int16_t> samples) {
    const float level = AudioLevelMeter::level(samples);
    std::lock_guard lock(mutex_);
    if (stream == AudioStreamKind::local) {
        localLevel_ = level;
        if (level > remoteLevel_) remote_.reset();
        return;
    }
    remoteLevel_ = level;
    // A quiet remote chunk leaves the previously kept chunk in place; only a louder local chunk
    // drops it.
    if (level > AudioLevelMeter::speechThreshold && level >= localLevel_) {
        remote_.emplace(samples.begin(), samples.end());
    }
}

std::optional<PcmBuffer> RecentRemoteAudio::buffer() const {
    std::lock_guard lock(mutex_);
    if (!remote_) return std::nullopt;
    return PcmBuffer::fromSamples(*remote_);
}

}  // namespace velko
