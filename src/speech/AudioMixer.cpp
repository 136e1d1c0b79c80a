#include "speech/AudioMixer.h"

#include <algorithm>
#include <limits>

#include "platform/Log.h"
#include "platform/text/NumberText.h"

namespace velko {

namespace {

// Shifts shorter than one capture block are the jitter of two live streams, not news.
constexpr uint64_t kLoggedShiftFrames = 1024;

int16_t clipped(int32_t sum) {
    return static_cast<int16_t>(std::clamp<int32_t>(sum, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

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
    for (AudioStreamKind kind : streams) streams_[{kind, 0}] = Stream{};
    sides_ = streams;
}

void AudioMixer::push(const AudioChunk& chunk) {
    std::lock_guard lock(mutex_);
    if (std::find(sides_.begin(), sides_.end(), chunk.stream) == sides_.end()) return;
    if (chunk.samples.empty()) {
        const auto found = streams_.find({chunk.stream, chunk.origin});
        if (found != streams_.end()) found->second.delivering = found->second.inStep = false;
        emitReady();
        return;
    }
    if (!started_) {
        started_ = true;
        next_ = chunk.firstFrame;
        for (auto& [key, stream] : streams_) stream.start = next_;
    }
    Stream& stream = streamFor(chunk);
    accept(chunk.stream, stream, chunk.firstFrame, chunk.samples);
    stream.delivering = true;
    stream.inStep = true;
    emitReady();
}

// A new origin starts empty at the mix's next frame, like a stream that had been silent so far.
AudioMixer::Stream& AudioMixer::streamFor(const AudioChunk& chunk) {
    const auto [found, isNew] = streams_.try_emplace({chunk.stream, chunk.origin});
    if (isNew) found->second.start = next_;
    return found->second;
}

void AudioMixer::flush() {
    std::lock_guard lock(mutex_);
    uint64_t lead = next_;
    for (const auto& [key, stream] : streams_) lead = std::max(lead, stream.end());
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
    if (placed + size <= mixed && stream.inStep) {
        // All of it belongs to frames that have left, though it delivers in step: the stream runs
        // on a clock behind the mix's, and from here on it sounds beside the other side. One that
        // starts or resumes is not moved: the capture's clock placed it like the streams of its
        // side before it, only the mix did not wait for it, and moving it would shorten the pause
        // between their sounds (two sentences heard as one).
        stream.shift += expected - placed;
        logShift(kind, static_cast<uint64_t>(expected - placed), "was late",
                 "realigned with the other side");
        placed = expected;
    } else if (placed < mixed) {
        // The burst a stream delivers when it joins or resumes reaches back before the frames that
        // have left: that part is heard at once, and the rest keeps its place.
        const auto late = static_cast<size_t>(std::min(mixed - placed, size));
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
        held = clipped(held + samples[i]);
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
    for (const auto& [key, stream] : streams_) {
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
    for (auto& side : sideSums_) side.assign(count, 0);
    for (auto it = streams_.begin(); it != streams_.end();) {
        auto& [key, stream] = *it;
        std::vector<int32_t>& side = sideSums_[indexOf(key.first)];
        const uint64_t used = std::min(ready, stream.end()) - stream.start;
        for (size_t i = 0; i < used; ++i) side[i] += stream.pending[i];
        stream.pending.erase(stream.pending.begin(),
                             stream.pending.begin() + static_cast<std::ptrdiff_t>(used));
        stream.start = std::max(stream.start + used, ready);
        // A stream that ended and is all mixed is gone; a side's standing stream stays.
        const bool gone = !stream.delivering && stream.pending.empty() && key.second != 0;
        it = gone ? streams_.erase(it) : std::next(it);
    }
    for (size_t side = 0; side < shares_.size(); ++side) {
        shares_[side].resize(count);
        for (size_t i = 0; i < count; ++i) {
            shares_[side][i] = clipped(sideSums_[side][i]);
            sums_[i] += shares_[side][i];
        }
    }
    mixed_.resize(count);
    for (size_t i = 0; i < count; ++i) mixed_[i] = clipped(sums_[i]);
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
