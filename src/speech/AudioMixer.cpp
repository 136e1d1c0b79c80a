#include "speech/AudioMixer.h"

#include <algorithm>
#include <limits>

namespace velko {

AudioMixer::AudioMixer(const std::vector<AudioStreamKind>& streams, Output output,
                       uint64_t maxLagFrames)
    : output_(std::move(output)), maxLagFrames_(maxLagFrames) {
    for (AudioStreamKind kind : streams) streams_[kind] = Stream{};
}

void AudioMixer::push(const AudioChunk& chunk) {
    std::lock_guard lock(mutex_);
    auto found = streams_.find(chunk.stream);
    if (found == streams_.end()) return;
    if (!started_) {
        started_ = true;
        next_ = chunk.firstFrame;
        for (auto& [kind, stream] : streams_) stream.start = next_;
    }
    accept(found->second, chunk.firstFrame, chunk.samples);
    emitReady();
}

void AudioMixer::accept(Stream& stream, uint64_t firstFrame, std::span<const int16_t> samples) {
    // Frames already mixed, or already held, are late: drop them.
    const uint64_t from = std::max({firstFrame, next_, stream.end()});
    if (from >= firstFrame + samples.size()) return;
    samples = samples.subspan(from - firstFrame);
    // A gap since the stream's last sample is silence.
    stream.pending.insert(stream.pending.end(), from - stream.end(), 0);
    stream.pending.insert(stream.pending.end(), samples.begin(), samples.end());
}

void AudioMixer::emitReady() {
    uint64_t ready = std::numeric_limits<uint64_t>::max();
    uint64_t lead = 0;
    for (const auto& [kind, stream] : streams_) {
        ready = std::min(ready, std::max(stream.end(), next_));
        lead = std::max(lead, stream.end());
    }
    if (lead > ready + maxLagFrames_) ready = lead - maxLagFrames_;
    if (ready <= next_) return;

    mixed_.resize(ready - next_);
    for (uint64_t frame = next_; frame < ready; ++frame) mixed_[frame - next_] = mixedFrame(frame);
    for (auto& [kind, stream] : streams_) {
        const uint64_t used = std::clamp(ready, stream.start, stream.end()) - stream.start;
        stream.pending.erase(stream.pending.begin(),
                             stream.pending.begin() + static_cast<std::ptrdiff_t>(used));
        stream.start = std::max(stream.start + used, ready);
    }
    next_ = ready;
    output_(mixed_);
}

int16_t AudioMixer::mixedFrame(uint64_t frame) const {
    int32_t sum = 0;
    for (const auto& [kind, stream] : streams_) {
        if (frame >= stream.start && frame < stream.end())
            sum += stream.pending[frame - stream.start];
    }
    return static_cast<int16_t>(std::clamp<int32_t>(sum, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

}  // namespace velko
