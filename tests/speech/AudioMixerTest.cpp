#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "speech/AudioMixer.h"

namespace velko {
namespace {

using Samples = std::vector<int16_t>;
constexpr auto kLocal = AudioStreamKind::local;
constexpr auto kRemote = AudioStreamKind::remote;

class AudioMixerTest : public ::testing::Test {
protected:
    AudioMixer makeMixer(std::vector<AudioStreamKind> streams, uint64_t maxLag = 4000) {
        return AudioMixer(
            streams,
            [this](std::span<const int16_t> mixed) {
                output.insert(output.end(), mixed.begin(), mixed.end());
                ++calls;
            },
            maxLag);
    }

    static void push(AudioMixer& mixer, AudioStreamKind stream, uint64_t first,
                     const Samples& samples) {
        mixer.push(AudioChunk{stream, first, samples});
    }

    static Samples ramp(int16_t from, size_t count) {
        Samples samples(count);
        std::iota(samples.begin(), samples.end(), from);
        return samples;
    }

    Samples output;
    int calls = 0;
};

// The recogniser hears one signal of the call's length, not the two streams one after the
// other: chunks arriving in alternation, of different sizes, add up sample by sample.
TEST_F(AudioMixerTest, AddsTheStreamsSampleBySampleOnTheFrameClock) {
    auto mixer = makeMixer({kLocal, kRemote});
    const Samples local = ramp(0, 10);     // 0..9
    const Samples remote = ramp(100, 10);  // 100..109
    push(mixer, kLocal, 0, {local.begin(), local.begin() + 4});
    push(mixer, kRemote, 0, {remote.begin(), remote.begin() + 7});
    push(mixer, kLocal, 4, {local.begin() + 4, local.end()});
    push(mixer, kRemote, 7, {remote.begin() + 7, remote.end()});

    Samples expected(10);
    for (size_t i = 0; i < 10; ++i) expected[i] = static_cast<int16_t>(local[i] + remote[i]);
    EXPECT_EQ(output, expected);
}

TEST_F(AudioMixerTest, ClipsTheSumTo16Bits) {
    auto mixer = makeMixer({kLocal, kRemote});
    push(mixer, kLocal, 0, {30000, -30000, 100});
    push(mixer, kRemote, 0, {10000, -10000, -300});
    EXPECT_EQ(output, (Samples{32767, -32768, -200}));
}

TEST_F(AudioMixerTest, WaitsForTheSlowerStreamUpToTheLagLimitThenTreatsItAsSilent) {
    auto mixer = makeMixer({kLocal, kRemote}, 4);
    push(mixer, kLocal, 0, {1, 2, 3});
    EXPECT_TRUE(output.empty());  // within the lag: held for the remote stream
    push(mixer, kLocal, 3, {4, 5, 6, 7});
    EXPECT_EQ(output, (Samples{1, 2, 3}));  // frames beyond the limit leave alone

    // The stalled stream comes back: its frames already mixed are dropped, the rest add up.
    push(mixer, kRemote, 0, {10, 10, 10, 10, 10, 10});
    EXPECT_EQ(output, (Samples{1, 2, 3, 14, 15, 16}));
}

TEST_F(AudioMixerTest, AGapInAStreamIsSilence) {
    auto mixer = makeMixer({kLocal, kRemote});
    push(mixer, kRemote, 0, {1, 1, 1, 1, 1, 1});
    push(mixer, kLocal, 0, {5, 5});
    push(mixer, kLocal, 4, {5, 5});  // frames 2 and 3 were lost
    EXPECT_EQ(output, (Samples{6, 6, 1, 1, 6, 6}));
}

TEST_F(AudioMixerTest, TheClockStartsAtTheFirstFrameHeard) {
    auto mixer = makeMixer({kLocal, kRemote});
    push(mixer, kLocal, 48000, {1, 2});
    push(mixer, kRemote, 47999, {10, 10, 10});  // its first frame came before the mix began
    EXPECT_EQ(output, (Samples{11, 12}));
}

TEST_F(AudioMixerTest, OneStreamPassesStraightThrough) {
    auto mixer = makeMixer({kLocal});
    push(mixer, kLocal, 0, {1, 2});
    push(mixer, kLocal, 2, {3});
    push(mixer, kRemote, 0, {9, 9, 9});  // a stream the source does not have
    EXPECT_EQ(output, (Samples{1, 2, 3}));
    EXPECT_EQ(calls, 2);
}

TEST_F(AudioMixerTest, StreamsOnTheirOwnThreadsMixCompletely) {
    constexpr size_t kChunks = 400;
    constexpr size_t kChunkSize = 160;
    auto mixer = makeMixer({kLocal, kRemote}, kChunks * kChunkSize);
    auto deliver = [&](AudioStreamKind stream, int16_t value) {
        const Samples chunk(kChunkSize, value);
        for (size_t i = 0; i < kChunks; ++i) push(mixer, stream, i * kChunkSize, chunk);
    };
    std::thread local(deliver, kLocal, int16_t{1});
    std::thread remote(deliver, kRemote, int16_t{2});
    local.join();
    remote.join();
    EXPECT_EQ(output, Samples(kChunks * kChunkSize, 3));
}

}  // namespace
}  // namespace velko
