/*
 * Records each block's mean power per side next to a slowly adapting noise floor, and keeps the
 * remote samples on one contiguous timeline. record adds a block and says who speaks in it;
 * attribute later weighs the blocks over a frame range and, when remote speech outweighs local,
 * returns a slice of the loudest remote block. One mutex guards both stores, which drop what falls
 * behind the history window.
 */
#include "speech/SpeechActivity.h"

#include <algorithm>
#include <cmath>

namespace velko {

namespace {

// A side counts as speaking where its block is at least 6 dB above its floor.
constexpr float kSpeechOverFloor = 4.0F;
// The quietest floor a side can have: a digitally silent stream would otherwise make its faintest
// noise look like speech (-60 dBFS, the level meter's speech threshold).
constexpr float kLowestFloor = 1e-6F;
// The floor may at most double per second of audio, about 3 dB per second, so steady speech lifts
// it only slowly.
constexpr float kFloorRisePerSecond = 2.0F;

float meanPower(std::span<const int16_t> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (const int16_t sample : samples) {
        const double value = sample / 32768.0;
        sum += value * value;
    }
    return static_cast<float>(sum / static_cast<double>(samples.size()));
}

}  // namespace

float SpeechActivity::NoiseFloor::follow(float blockPower, uint32_t frames) {
    // A quieter block lowers the floor at once; a louder one raises it by at most 2^seconds and
    // never above the block: floor 1e-4 and a half-second block of power 1 give about 1.41e-4.
    // Only the answer is held at 1e-6, not the stored value.
    if (!power || blockPower < *power) {
        power = blockPower;
    } else {
        const auto seconds = static_cast<float>(frames) / kSpeechSampleRate;
        power = std::min(blockPower, *power * std::pow(kFloorRisePerSecond, seconds));
    }
    return std::max(*power, kLowestFloor);
}

SpeechActivity::Speaking SpeechActivity::record(uint64_t position, std::span<const int16_t> local,
                                                std::span<const int16_t> remote) {
    // The block spans the longer side; a block with no frames records nothing.
    const auto frames = static_cast<uint32_t>(std::max(local.size(), remote.size()));
    if (frames == 0) return {};
    const float localPower = meanPower(local);
    const float remotePower = meanPower(remote);
    std::lock_guard lock(mutex_);
    Block block{position,
                frames,
                {localPower, localFloor_.follow(localPower, frames)},
                {remotePower, remoteFloor_.follow(remotePower, frames)}};
    blocks_.push_back(block);
    if (remoteSamples_.empty()) remoteStart_ = position;
    // Frames the other side did not deliver are its silence.
    remoteSamples_.resize(position - remoteStart_, 0);
    remoteSamples_.insert(remoteSamples_.end(), remote.begin(), remote.end());
    remoteSamples_.resize(position + frames - remoteStart_, 0);
    const auto history = static_cast<uint64_t>(historySeconds * kSpeechSampleRate);
    if (position > history) forget(position - history);
    return {speechIn(block.local) > 0, speechIn(block.remote) > 0};
}

void SpeechActivity::forget(uint64_t before) {
    while (!blocks_.empty() && blocks_.front().position + blocks_.front().frames <= before) {
        blocks_.pop_front();
    }
    if (before <= remoteStart_) return;
    const uint64_t drop = std::min<uint64_t>(before - remoteStart_, remoteSamples_.size());
    remoteSamples_.erase(remoteSamples_.begin(),
                         remoteSamples_.begin() + static_cast<std::ptrdiff_t>(drop));
    remoteStart_ += drop;
}

double SpeechActivity::speechIn(const Level& level) {
    const double ratio = level.power / level.floor;
    // Only the excess over 4 counts: power ten times the floor gives 6.
    return ratio > kSpeechOverFloor ? ratio - kSpeechOverFloor : 0;
}

SpeechActivity::Attribution SpeechActivity::attribute(uint64_t from, uint64_t to) const {
    std::lock_guard lock(mutex_);
    double local = 0;
    double remote = 0;
    for (const Block& block : blocks_) {
        const uint64_t start = std::max(block.position, from);
        const uint64_t end = std::min(block.position + block.frames, to);
        if (start >= end) continue;
        const auto overlap = static_cast<double>(end - start);
        local += overlap * speechIn(block.local);
        remote += overlap * speechIn(block.remote);
    }
    // Ties, including no speech at all, return the default attribution; only remote speech
    // strictly outweighing local, weighted by overlapping frames, names the remote side.
    if (remote <= local) return {};
    return {AudioStreamKind::remote, loudestRemoteVoice(from, to)};
}

std::optional<PcmBuffer> SpeechActivity::loudestRemoteVoice(uint64_t from, uint64_t to) const {
    const Block* loudest = nullptr;
    for (const Block& block : blocks_) {
        if (block.position + block.frames <= from || block.position >= to) continue;
        if (!loudest || block.remote.power > loudest->remote.power) loudest = &block;
    }
    if (!loudest) return std::nullopt;
    // The slice starts at the latest of the loudest block's start, the range start and the oldest
    // kept sample, and runs at most voiceSampleFrames; nothing comes back when those samples were
    // already forgotten.
    const uint64_t start = std::max({loudest->position, from, remoteStart_});
    const uint64_t end =
        std::min({start + voiceSampleFrames, to, remoteStart_ + remoteSamples_.size()});
    if (start >= end) return std::nullopt;
    const std::vector<int16_t> samples(
        remoteSamples_.begin() + static_cast<std::ptrdiff_t>(start - remoteStart_),
        remoteSamples_.begin() + static_cast<std::ptrdiff_t>(end - remoteStart_));
    return PcmBuffer::fromSamples(samples);
}

}  // namespace velko
