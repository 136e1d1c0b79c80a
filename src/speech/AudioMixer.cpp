#include "speech/AudioMixer.h"

#include <algorithm>
#include <limits>

#include "platform/Log.h"
#include "platform/text/NumberText.h"

namespace velko {

namespace {

// Shifts shorter than one capture block are the jitter of two live streams, not news.
constexpr uint64_t kLoggedShiftFrames = 1024;

size_t indexOf(AudioStreamKind kind) {
    return kind == AudioStreamKind::local ? 0 : 1;
}

const char* nameOf(AudioStreamKind kind) {
    return kind == AudioStreamKind::local ? "Microphone audio" : "Call audio";
}

void logShift(AudioStreamKind kind, uint64_t frames, const char* what, const char* done) {
    if (frames < kLoggedShiftFrames) return;
    Log::line("⏱️", "AudioMixer",
              std::string(nameOf(kind)) + " " + what + " by " +
                  NumberText::fixed(static_cast<double>(frames) / kSpeechSampleRate, 2) +
                  " s: " + done);
}

}  // namespace

AudioMixer::AudioMixer(const std::vector<AudioStreamKind>& streams, Output output,
                       uint64_t maxLagFrames)
    : output_(std::move(output)), maxLagFrames_(maxLagFrames) {
    for (AudioStreamKind kind : streams) streams_[kind] = Stream{};
}

void AudioMixer::push(const AudioChunk& chunk) {
    std::lock_guard lock(mutex_);
    auto found = streams_.find(chunk.stream);
    if (found == streams_.end()) return;
    found->second.delivering = !chunk.samples.empty();
    if (chunk.samples.empty()) {
        emitReady();
        return;
    }
    if (!started_) {
        started_ = true;
        next_ = chunk.firstFrame;
        for (auto& [kind, stream] : streams_) stream.start = next_;
    }
    accept(chunk.stream, found->second, chunk.firstFrame, chunk.samples);
    emitReady();
}

void AudioMixer::flush() {
    std::lock_guard lock(mutex_);
    uint64_t lead = next_;
    for (const auto& [kind, stream] : streams_) lead = std::max(lead, stream.end());
    emitUpTo(lead);
}

void AudioMixer::accept(AudioStreamKind kind, Stream& stream, uint64_t firstFrame,
                        std::span<const int16_t> samples) {
    auto placed = static_cast<int64_t>(firstFrame) + stream.shift;
    // Where the stream's next frame belongs: it never ends before the mix's next frame.
    const auto expected = static_cast<int64_t>(std::max(stream.end(), next_));
    if (placed > expected + static_cast<int64_t>(maxLagFrames_)) {
        stream.shift -= placed - expected;
        logShift(kind, static_cast<uint64_t>(placed - expected), "jumped ahead",
                 "realigned with the other side");
        placed = expected;
    }
    const auto mixed = static_cast<int64_t>(next_);
    const auto size = static_cast<int64_t>(samples.size());
    if (placed + size <= mixed) {
        // All of it belongs to frames that have left: the stream runs on a clock behind the mix's,
        // and from here on it sounds beside the other side.
        stream.shift += expected - placed;
        logShift(kind, static_cast<uint64_t>(expected - placed), "was late",
                 "realigned with the other side");
        placed = expected;
    } else if (placed < mixed) {
        // The burst a stream delivers when it joins reaches back before the frames that have left:
        // that part is heard at once, and the rest keeps its place.
        const auto late = static_cast<size_t>(mixed - placed);
        logShift(kind, late, "was late", "mixed at once");
        emitAlone(kind, samples.first(late));
        samples = samples.subspan(late);
        placed = mixed;
    }
    const auto from = static_cast<uint64_t>(placed);
    // Frames the stream holds already (a replacement that overlaps its predecessor) take the sum.
    const size_t overlap =
        from < stream.end() ? std::min<size_t>(stream.end() - from, samples.size()) : 0;
    for (size_t i = 0; i < overlap; ++i) {
        int16_t& held = stream.pending[from - stream.start + i];
        held = static_cast<int16_t>(std::clamp<int32_t>(held + samples[i],
                                                        std::numeric_limits<int16_t>::min(),
                                                        std::numeric_limits<int16_t>::max()));
    }
    samples = samples.subspan(overlap);
    if (samples.empty()) return;
    // A gap since the stream's last sample is silence.
    stream.pending.insert(stream.pending.end(), from + overlap - stream.end(), 0);
    stream.pending.insert(stream.pending.end(), samples.begin(), samples.end());
}

void AudioMixer::emitReady() {
    uint64_t ready = std::numeric_limits<uint64_t>::max();
    uint64_t lead = 0;
    for (const auto& [kind, stream] : streams_) {
        if (stream.delivering) ready = std::min(ready, stream.end());
        lead = std::max(lead, stream.end());
    }
    ready = std::min(ready, lead);
    if (lead > ready + maxLagFrames_) ready = lead - maxLagFrames_;
    emitUpTo(ready);
}

void AudioMixer::emitUpTo(uint64_t ready) {
    if (ready <= next_) return;
    const size_t count = ready - next_;
    sums_.assign(count, 0);
    for (auto& share : shares_) share.assign(count, 0);
    for (auto& [kind, stream] : streams_) {
        std::vector<int16_t>& share = shares_[indexOf(kind)];
        const uint64_t used = std::min(ready, stream.end()) - stream.start;
        std::copy_n(stream.pending.begin(), used, share.begin());
        for (size_t i = 0; i < used; ++i) sums_[i] += share[i];
        stream.pending.erase(stream.pending.begin(),
                             stream.pending.begin() + static_cast<std::ptrdiff_t>(used));
        stream.start = std::max(stream.start + used, ready);
    }
    mixed_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        mixed_[i] = static_cast<int16_t>(std::clamp<int32_t>(
            sums_[i], std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
    }
    next_ = ready;
    output_(MixedAudio{mixed_, shares_[0], shares_[1]});
}

// Audio for frames that have left: it goes out now, as it is, rather than delaying the stream's
// newer audio behind it for the rest of the call.
void AudioMixer::emitAlone(AudioStreamKind kind, std::span<const int16_t> samples) {
    if (samples.empty()) return;
    for (auto& share : shares_) share.assign(samples.size(), 0);
    std::copy(samples.begin(), samples.end(), shares_[indexOf(kind)].begin());
    mixed_.assign(samples.begin(), samples.end());
    output_(MixedAudio{mixed_, shares_[0], shares_[1]});
}

}  // namespace velko
