#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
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
            [this](const MixedAudio& mixed) {
                EXPECT_EQ(mixed.local.size(), mixed.samples.size());
                EXPECT_EQ(mixed.remote.size(), mixed.samples.size());
                output.insert(output.end(), mixed.samples.begin(), mixed.samples.end());
                localShare.insert(localShare.end(), mixed.local.begin(), mixed.local.end());
                remoteShare.insert(remoteShare.end(), mixed.remote.begin(), mixed.remote.end());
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
    Samples localShare;
    Samples remoteShare;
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
    EXPECT_EQ(localShare, local);
    EXPECT_EQ(remoteShare, remote);
}

TEST_F(AudioMixerTest, ClipsTheSumTo16Bits) {
    auto mixer = makeMixer({kLocal, kRemote});
    push(mixer, kLocal, 0, {30000, -30000, 100});
    push(mixer, kRemote, 0, {10000, -10000, -300});
    EXPECT_EQ(output, (Samples{32767, -32768, -200}));
}

TEST_F(AudioMixerTest, WaitsForTheSlowerStreamUpToTheLagLimitThenTreatsItAsSilent) {
    auto mixer = makeMixer({kLocal, kRemote}, 4);
    push(mixer, kRemote, 0, {10});
    push(mixer, kLocal, 0, {1, 2, 3});
    EXPECT_EQ(output, (Samples{11}));  // within the lag: held for the remote stream
    push(mixer, kLocal, 3, {4, 5, 6, 7});
    EXPECT_EQ(output, (Samples{11, 2, 3}));  // frames beyond the limit leave alone

    // The stalled stream comes back with what it recorded meanwhile: nothing of it is dropped.
    // What belongs to frames that have left is heard at once, the rest beside the other side.
    push(mixer, kRemote, 1, {10, 10, 10, 10, 10, 10});
    EXPECT_EQ(output, (Samples{11, 2, 3, 10, 10, 14, 15, 16, 17}));
    EXPECT_EQ(remoteShare, (Samples{10, 0, 0, 10, 10, 10, 10, 10, 10}));
    push(mixer, kLocal, 7, {8, 9});
    push(mixer, kRemote, 7, {20, 20});
    EXPECT_EQ(output, (Samples{11, 2, 3, 10, 10, 14, 15, 16, 17, 28, 29}));
}

// A stream that said it stopped (its application's stream ended) holds the other side back not
// at all: the user's words reach the recogniser while the meeting audio is being replaced.
TEST_F(AudioMixerTest, AStreamThatSaidItStoppedHoldsNothingBack) {
    auto mixer = makeMixer({kLocal, kRemote});
    push(mixer, kLocal, 0, {1, 1});
    push(mixer, kRemote, 0, {2});
    push(mixer, kLocal, 2, {1, 1});
    EXPECT_EQ(output, (Samples{3}));  // waited for, within the lag limit
    push(mixer, kRemote, 1, {2, 2});
    EXPECT_EQ(output, (Samples{3, 3, 3}));
    push(mixer, kRemote, 3, {});  // it stopped
    EXPECT_EQ(output, (Samples{3, 3, 3, 1}));
    push(mixer, kLocal, 4, {1, 1});
    EXPECT_EQ(output, (Samples{3, 3, 3, 1, 1, 1}));
    // The replacement's burst reaches back: heard at once, then in step again.
    push(mixer, kRemote, 4, {5, 5, 5});
    push(mixer, kLocal, 6, {1});
    EXPECT_EQ(output, (Samples{3, 3, 3, 1, 1, 1, 5, 5, 6}));
}

// A meeting application that plays on two streams at once (a new one opened for the next
// sentence while the last one drains): the remote side is their sum, each stream in its place,
// and the mix waits for neither once it has ended.
TEST_F(AudioMixerTest, TheStreamsOfOneSideAddUpAndAnEndedOneIsNotWaitedFor) {
    auto mixer = makeMixer({kLocal, kRemote});
    const auto pushFrom = [&](uint32_t origin, uint64_t first, const Samples& samples) {
        mixer.push(AudioChunk{kRemote, first, samples, origin});
    };
    pushFrom(0, 0, {});  // the display's audio is not heard: an application plays
    pushFrom(7, 0, {10, 10});
    push(mixer, kLocal, 0, {1, 1, 1, 1});
    EXPECT_EQ(output, (Samples{11, 11}));
    pushFrom(8, 1, {20, 20, 20});  // the second stream joins, reaching back one frame
    pushFrom(7, 2, {10});
    EXPECT_EQ(output, (Samples{11, 11, 20, 31}));
    pushFrom(7, 3, {});  // the first stream ended
    pushFrom(8, 4, {20});
    push(mixer, kLocal, 4, {1});
    EXPECT_EQ(output, (Samples{11, 11, 20, 31, 21, 21}));
    EXPECT_EQ(remoteShare, (Samples{10, 10, 20, 30, 20, 20}));
    // The side's shares add up like the mix: clipped, never wrapped.
    pushFrom(8, 5, {});
    pushFrom(9, 5, {30000});
    pushFrom(10, 5, {30000});
    push(mixer, kLocal, 5, {0});
    EXPECT_EQ(remoteShare.back(), 32767);
}

// A meeting stream that joins late delivers at once what it recorded since it was made, reaching
// back before the frames already mixed. Its delay must not last: once it delivers in step with
// the microphone, each of its chunks leaves with the microphone's chunk of the same frames, and
// the mix never holds more than the lag limit behind the newest audio.
TEST_F(AudioMixerTest, AStreamThatJoinsLateWithABurstKeepsNoDelay) {
    constexpr uint64_t kBlock = 1024;
    auto mixer = makeMixer({kLocal, kRemote});
    uint64_t frame = 0;
    for (; frame < 48 * kBlock; frame += kBlock) push(mixer, kLocal, frame, Samples(kBlock, 1));
    // 1.5 s recorded before its first delivery, placed so that its newest sample is "now".
    constexpr uint64_t kBurst = 24 * kBlock;
    push(mixer, kRemote, frame - kBurst, Samples(kBurst, 100));
    // What the mix held back for it (the lag limit) sounds with it; the rest went out alone.
    constexpr uint64_t kHeardAlone = kBurst - 4000;
    for (int i = 0; i < 20; ++i, frame += kBlock) {
        push(mixer, kLocal, frame, Samples(kBlock, 1));
        push(mixer, kRemote, frame, Samples(kBlock, 100));
        // Every frame both sides delivered has left, and the newest of both left together.
        EXPECT_EQ(output.size(), kHeardAlone + frame + kBlock) << i;
        EXPECT_EQ(output.back(), 101) << i;
    }
    const auto count = [](const Samples& samples, int16_t value) {
        return static_cast<uint64_t>(std::count(samples.begin(), samples.end(), value));
    };
    EXPECT_EQ(count(remoteShare, 100), kBurst + 20 * kBlock);
    EXPECT_EQ(count(output, 100), kHeardAlone);
    EXPECT_EQ(count(output, 101), 4000 + 20 * kBlock);
}

// A meeting application replaces its stream between two sentences. Each new stream is placed by
// the capture's clock, but its first block comes a little after the microphone's block of the
// same frames, which the mix did not hold for a stream it had not heard of yet. Whichever of the
// two streams' first blocks came after the mix had passed it, the pause between their sounds
// reaches the recogniser as long as it was played, give or take the part heard at once, and no
// sample is lost: a pause moved shorter by a block ran the two sentences into one.
TEST_F(AudioMixerTest, AReplacedStreamKeepsThePauseBetweenTheSentencesAsPlayed) {
    constexpr uint64_t kBlock = 1024;
    constexpr uint64_t kLast = 24 * kBlock;
    // Where each stream records from and to, its sound, and how long after the end of its first
    // block it comes: just after the microphone's next block, or just before it.
    struct Stream {
        uint32_t origin;
        uint64_t from, to, soundFrom, soundTo;
        int16_t sound;
    };
    const Stream first{1, 1500, 12100, 2000, 10000, 1000},
        second{2, 12100, kLast, 16000, 22000, 2000};
    constexpr uint64_t kPlayedPause = 16000 - 10000;
    struct Arrival {
        uint64_t at;
        AudioChunk chunk;
    };
    std::vector<Samples> blocks;
    blocks.reserve(128);
    std::vector<Arrival> arrivals;
    const auto deliver = [&](AudioStreamKind kind, uint32_t origin, uint64_t from, uint64_t to,
                             uint64_t late, const std::function<int16_t(uint64_t)>& sampleAt) {
        Samples& block = blocks.emplace_back();
        for (uint64_t frame = from; frame < to; ++frame) block.push_back(sampleAt(frame));
        arrivals.push_back({to + late, AudioChunk{kind, from, block, origin}});
    };
    for (uint64_t frame = 0; frame < kLast; frame += kBlock) {
        deliver(kLocal, 0, frame, frame + kBlock, 10, [](uint64_t) { return int16_t{1}; });
    }
    for (const auto& [stream, firstLate] : {std::pair{first, 600}, std::pair{second, 100}}) {
        const auto sampleAt = [stream](uint64_t frame) {
            return frame >= stream.soundFrom && frame < stream.soundTo ? stream.sound : int16_t{0};
        };
        for (uint64_t frame = stream.from; frame < stream.to; frame += kBlock) {
            const uint64_t to = std::min(frame + kBlock, stream.to);
            deliver(kRemote, stream.origin, frame, to, frame == stream.from ? firstLate : 50,
                    sampleAt);
        }
        arrivals.push_back({stream.to + 51, AudioChunk{kRemote, stream.to, {}, stream.origin}});
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });

    auto mixer = makeMixer({kLocal, kRemote});
    push(mixer, kRemote, 0, {});  // an application plays: the display's audio is not heard
    for (const Arrival& arrival : arrivals) mixer.push(arrival.chunk);
    mixer.flush();

    const auto firstSound = std::find(remoteShare.begin(), remoteShare.end(), second.sound);
    const auto lastSound =
        std::find(std::make_reverse_iterator(firstSound), remoteShare.rend(), first.sound);
    ASSERT_NE(firstSound, remoteShare.end());
    ASSERT_NE(lastSound, remoteShare.rend());
    const auto pause = static_cast<uint64_t>(firstSound - lastSound.base());
    EXPECT_GE(pause, kPlayedPause);
    EXPECT_LT(pause, kPlayedPause + kBlock);
    EXPECT_EQ(std::count(remoteShare.begin(), remoteShare.end(), first.sound), 8000);
    EXPECT_EQ(std::count(remoteShare.begin(), remoteShare.end(), second.sound), 6000);
}

TEST_F(AudioMixerTest, AFlushLetsOutWhatWaitsForTheSlowerStream) {
    auto mixer = makeMixer({kLocal, kRemote});
    push(mixer, kRemote, 0, {5, 5, 5});
    push(mixer, kLocal, 0, {1});
    EXPECT_EQ(output, (Samples{6}));
    mixer.flush();
    EXPECT_EQ(output, (Samples{6, 5, 5}));
    mixer.flush();  // nothing held: nothing more
    EXPECT_EQ(calls, 2);
}

// The cases of a meeting stream that starts after the microphone, stops or is replaced: whatever
// numbers its frames carry, every sample of both sides reaches the recogniser, and once placed
// the two sides sound together.
TEST_F(AudioMixerTest, NoSideIsDroppedForItsTiming) {
    constexpr uint64_t kJoined = 48000;  // 3 s of microphone before the meeting stream starts
    // Where the remote's first frame claims to be, against where it belongs: placed by a clock
    // 1.9 s behind, a block behind, in step, 1.9 s ahead.
    for (const int64_t offset : {-30400, -1024, 0, 30400}) {
        output.clear();
        localShare.clear();
        remoteShare.clear();
        auto mixer = makeMixer({kLocal, kRemote});
        for (uint64_t frame = 0; frame < kJoined; frame += 1000) {
            push(mixer, kLocal, frame, Samples(1000, 1));
        }
        for (uint64_t i = 0; i < 32; ++i) {
            push(mixer, kLocal, kJoined + i * 1000, Samples(1000, 1));
            push(mixer, kRemote,
                 static_cast<uint64_t>(static_cast<int64_t>(kJoined) + offset) + i * 1000,
                 Samples(1000, 100));
        }
        // All but what is still held for the slower side at the end.
        const auto heard = [](const Samples& share, int16_t value) {
            return static_cast<uint64_t>(std::count(share.begin(), share.end(), value));
        };
        EXPECT_GE(heard(remoteShare, 100), 32000U - 4000U) << offset;
        EXPECT_GE(heard(localShare, 1), kJoined + 32000U - 4000U) << offset;
        EXPECT_GE(heard(output, 101), 32000U - 8000U) << offset;
    }
}

TEST_F(AudioMixerTest, AStreamThatJumpsAheadIsPulledBackToWhereItLeftOff) {
    auto mixer = makeMixer({kLocal, kRemote}, 4);
    push(mixer, kLocal, 0, {1, 1, 1, 1});
    push(mixer, kRemote, 0, {10, 10});
    push(mixer, kRemote, 50000, {20, 20});  // a replacement placed by another clock
    push(mixer, kLocal, 4, {1, 1});
    EXPECT_EQ(output, (Samples{11, 11, 21, 21}));
    push(mixer, kRemote, 50002, {30, 30});  // and it carries on from its new place
    EXPECT_EQ(output, (Samples{11, 11, 21, 21, 31, 31}));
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
    EXPECT_EQ(output, (Samples{10, 11, 12}));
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
