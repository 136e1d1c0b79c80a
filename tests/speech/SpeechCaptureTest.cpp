#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <thread>

#include "SpeechManagerFixture.h"
#include "speech/AudioMixer.h"

namespace velko::test {
namespace {

using Samples = std::vector<int16_t>;
using AudioInput = SpeechToTextManager::AudioInput;
constexpr auto kMicrophone = AudioStreamKind::local;
constexpr auto kMeeting = AudioStreamKind::remote;

AudioCaptureError captureError(const std::string& description) {
    return AudioCaptureError(AudioCaptureError::Kind::deviceNotAvailable, description);
}

class SpeechCaptureTest : public SpeechManagerTest {
protected:
    // Waits (in real time, for a worker) until the newest capture runs, without running the loop.
    std::shared_ptr<TestAudioCapture> runningCapture() {
        for (int i = 0; i < 5000; ++i) {
            auto capture = audio.latest();
            if (capture && capture->isCapturing()) return capture;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        throw std::logic_error("no capture started");
    }
};

// The recogniser hears the call as one signal: both sides added sample by sample, as long as
// the call itself, however the chunks of the two streams interleave.
TEST_F(SpeechCaptureTest, MeetingAudioAndMicrophoneAreMixedIntoTheOneTask) {
    listen();
    auto capture = audio.latest();
    capture->deliver(kMeeting, 0, {100, 200, 300, 400});
    capture->deliver(kMicrophone, 0, {1, 2});
    capture->deliver(kMicrophone, 2, {3, 4});
    capture->deliver(kMeeting, 4, {500, 600});
    capture->deliver(kMicrophone, 4, {5, 6});
    EXPECT_EQ(task().samples(), (Samples{101, 202, 303, 404, 505, 606}));
}

TEST_F(SpeechCaptureTest, BothStreamsDeliveringFromTheirOwnThreadsReachTheTaskWhole) {
    listen();
    auto capture = audio.latest();
    constexpr size_t kChunks = 200;
    constexpr size_t kChunkSize = 160;
    auto deliver = [&](AudioStreamKind stream, int16_t value) {
        const Samples chunk(kChunkSize, value);
        for (size_t i = 0; i < kChunks; ++i) capture->deliver(stream, i * kChunkSize, chunk);
    };
    std::thread local(deliver, kMicrophone, int16_t{1});
    std::thread remote(deliver, kMeeting, int16_t{2});
    local.join();
    remote.join();
    // The lag limit may let the leading stream go first and the other is then mixed late; every
    // sample of both still arrives once (the mixed values add up to both sides' sums), but for
    // what is still held at the end for the slower side.
    const Samples heard = task().samples();
    const int64_t sum = std::accumulate(heard.begin(), heard.end(), int64_t{0});
    EXPECT_LE(sum, int64_t{3} * kChunks * kChunkSize);
    EXPECT_GE(sum,
              int64_t{3} * kChunks * kChunkSize - 2 * int64_t{AudioMixer::defaultMaxLagFrames});
}

// The task the audio goes to changes on the main thread while both capture threads append.
TEST_F(SpeechCaptureTest, SessionsComeAndGoWhileBothStreamsDeliver) {
    auto& manager = listen();
    std::atomic<bool> done{false};
    auto deliver = [&](AudioStreamKind stream) {
        const Samples chunk(160, 1);
        for (uint64_t frame = 0; !done.load(); frame += 160) {
            audio.latest()->deliver(stream, frame, chunk);
        }
    };
    std::thread local(deliver, kMicrophone);
    std::thread remote(deliver, kMeeting);
    for (int i = 0; i < 20; ++i) {
        manager.pauseContinuousMode();
        loop.runUntilIdle();
        manager.resumeContinuousMode();  // a new session, with a new capture
        loop.runUntilIdle();
    }
    done.store(true);
    local.join();
    remote.join();
    EXPECT_EQ(taskCount(), 21u);
    EXPECT_EQ(audio.captures().size(), 21u);
}

// Listening is said to be really on only once each stream has delivered samples: a stream that
// has delivered nothing yet (or only said it stopped) leaves what is said on its side unheard.
TEST_F(SpeechCaptureTest, AudioIsSaidToArriveOnceEveryStreamOfTheCaptureDelivered) {
    const std::string meetingArrives =
        "✅ [SPEECH DEBUG] Audio arriving from the microphone and the call";
    auto& manager = listen();
    auto capture = audio.latest();
    capture->deliver(kMicrophone, 0, {1, 2});
    capture->deliver(kMeeting, 0, {});
    capture->deliver(kMicrophone, 2, {3, 4});
    EXPECT_EQ(log.count("Audio arriving"), 0u);
    capture->deliver(kMeeting, 0, {5, 6, 7, 8});
    capture->deliver(kMicrophone, 4, {9});
    EXPECT_EQ(log.count(meetingArrives), 1u);

    // A new capture says it again, for its own streams.
    manager.stopContinuousMonitoring();
    loop.runUntilIdle();
    audio.failMeetingCapture(captureError("No display to capture"));
    log.clear();
    listen();
    audio.latest()->deliver(kMicrophone, 0, {7, 8, 9});
    EXPECT_EQ(log.count("✅ [SPEECH DEBUG] Audio arriving from the microphone"), 1u);
    EXPECT_EQ(log.count(meetingArrives), 0u);
}

TEST_F(SpeechCaptureTest, FallsBackToTheMicrophoneWhenTheMeetingCaptureCannotStart) {
    audio.failMeetingCapture(captureError("No display to capture"));
    auto& manager = listen();
    EXPECT_TRUE(log.contains("⚠️ [SPEECH DEBUG] Meeting audio failed: No display to capture"));
    EXPECT_TRUE(log.contains("🔄 [SPEECH DEBUG] Falling back to microphone-only capture"));
    EXPECT_TRUE(log.contains("✅ [SPEECH DEBUG] Standard microphone capture setup complete"));
    EXPECT_EQ(manager.audioInput().get(), AudioInput::microphone);
    ASSERT_EQ(audio.captures().size(), 2u);
    audio.latest()->deliver(kMicrophone, 0, {7, 8, 9});
    EXPECT_EQ(task().samples(), (Samples{7, 8, 9}));

    log.clear();
    loop.advance(seconds(1.0));
    EXPECT_TRUE(log.contains("🎯 [SPEECH] Audio Capture Status: 🎤 Capturing microphone only"));
    EXPECT_TRUE(errors.recentErrors().empty());
}

// Listening without any audio is reported, and the state says so, instead of a silent success.
TEST_F(SpeechCaptureTest, EveryCapturePathFailingIsReportedAsAnAudioError) {
    audio.failMeetingCapture(captureError("No display to capture"));
    audio.failMicrophoneCapture(captureError("No input device"));
    auto& manager = listen();
    EXPECT_TRUE(log.contains("❌ [SPEECH DEBUG] Standard microphone setup failed: No input device"));
    EXPECT_EQ(manager.audioInput().get(), AudioInput::unavailable);
    ASSERT_EQ(errors.recentErrors().size(), 1u);
    const VelkoError& error = errors.recentErrors()[0];
    EXPECT_EQ(error.domain, ErrorDomain::audio);
    EXPECT_EQ(error.code, 2002);
    EXPECT_EQ(error.severity, ErrorSeverity::error);
    EXPECT_EQ(error.message, "No audio input for speech recognition: No input device");
    ASSERT_EQ(tips.tips.size(), 1u);  // the error manager shows it
    EXPECT_EQ(tips.tips[0].text.rfind(error.message, 0), 0u);

    log.clear();
    loop.advance(seconds(1.0));
    EXPECT_TRUE(log.contains(
        "🎯 [SPEECH] Audio Capture Status: ❌ No audio input - every capture path failed"));

    // The next session starts with a clean state.
    audio.failMicrophoneCapture(std::nullopt);
    manager.stopContinuousMonitoring();
    listen();
    EXPECT_EQ(manager.audioInput().get(), AudioInput::microphone);
}

TEST_F(SpeechCaptureTest, ACaptureThatStartsAfterItsSessionEndedIsStoppedAndNeverHeard) {
    auto& manager = makeManager();
    manager.startContinuousMonitoring();
    auto stale = runningCapture();  // started on its worker; the loop has not heard of it yet
    manager.stopContinuousMonitoring();
    manager.startContinuousMonitoring();
    // More than the mixer's lag limit, so it would reach the new session's task at once.
    stale->deliver(kMeeting, 0, Samples(8000, 5));
    loop.runUntilIdle();
    EXPECT_EQ(stale->stopCount(), 1);
    EXPECT_EQ(audio.captures().size(), 2u);
    EXPECT_EQ(manager.audioInput().get(), AudioInput::meetingAudio);
    EXPECT_TRUE(task().samples().empty());
}

TEST_F(SpeechCaptureTest, PauseStopsTheMicrophoneButNotTheMeetingCapture) {
    audio.failMeetingCapture(captureError("No display to capture"));
    auto& manager = listen();
    auto microphone = audio.latest();
    manager.pauseContinuousMode();
    loop.runUntilIdle();
    EXPECT_EQ(microphone->stopCount(), 1);
    manager.resumeContinuousMode();
    loop.runUntilIdle();
    EXPECT_TRUE(audio.latest()->isCapturing());
    EXPECT_NE(audio.latest(), microphone);
}

TEST_F(SpeechCaptureTest, TheLevelIsLoggedEveryTwoSeconds) {
    listen();
    auto capture = audio.latest();
    log.clear();
    loop.advance(seconds(1.9));
    capture->deliver(kMicrophone, 0, Samples(160, 1000));
    EXPECT_FALSE(log.contains("Audio level"));
    loop.advance(seconds(0.1));
    capture->deliver(kMicrophone, 160, Samples(160, 1000));
    capture->deliver(kMeeting, 0, Samples(320, 0));
    EXPECT_EQ(log.count("🔊 [SPEECH DEBUG] Audio level: 0.0305 [COACHING]"), 1u);
    EXPECT_TRUE(log.contains("✅ [SPEECH DEBUG] Audio input detected - level: 0.0305"));

    loop.advance(seconds(2.0));
    capture->deliver(kMeeting, 320, {});  // an empty buffer is silence
    EXPECT_TRUE(log.contains("🔊 [SPEECH DEBUG] Audio level: 0.0000 [COACHING]"));
    EXPECT_TRUE(log.contains("⚠️ [SPEECH DEBUG] Low/no audio input - check microphone"));
}

// Someone talking keeps pause coaching away even when the recogniser has nothing new.
TEST_F(SpeechCaptureTest, SpeechLevelAudioKeepsRestartingThePauseTimer) {
    listen();
    auto capture = audio.latest();
    partialResult("what about the price");
    for (uint64_t frame = 0; frame < 5; ++frame) {
        loop.advance(seconds(2.0));
        capture->deliver(kMicrophone, frame * 160, Samples(160, 1000));
        capture->deliver(kMeeting, frame * 160, Samples(160, 0));
        loop.runUntilIdle();
    }
    EXPECT_FALSE(log.contains("3-second pause detected"));

    for (uint64_t frame = 5; frame < 8; ++frame) {
        loop.advance(seconds(1.0));
        // Level 0.001 and below is silence.
        capture->deliver(kMicrophone, frame * 160, Samples(160, 32));
        capture->deliver(kMeeting, frame * 160, Samples(160, 0));
    }
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains(
        "⏸️ [SPEECH PAUSE] 3-second pause detected - triggering coaching analysis"));
}

// A voice's chunks move the pause on without waking the main thread one by one: only a chunk
// that finds no pause awaited tells it. The pause still comes 3 s after the last loud chunk.
TEST_F(SpeechCaptureTest, AVoiceWakesTheMainThreadRarelyAndThePauseFollowsItsLastChunk) {
    listen();
    auto capture = audio.latest();
    loop.advance(seconds(1.0));
    const size_t ran = loop.tasksRun();
    constexpr uint64_t chunk = 1024;     // 64 ms, as the sound server hands them
    for (uint64_t i = 0; i < 80; ++i) {  // 5.1 s of someone talking
        capture->deliver(kMicrophone, i * chunk, Samples(chunk, 1000));
        capture->deliver(kMeeting, i * chunk, Samples(chunk, 0));
        loop.advance(std::chrono::milliseconds(64));
    }
    EXPECT_LT(loop.tasksRun() - ran, 10u);
    EXPECT_FALSE(log.contains("3-second pause detected"));

    loop.advance(std::chrono::milliseconds(2930));  // 2.994 s after the last loud chunk
    EXPECT_FALSE(log.contains("3-second pause detected"));
    loop.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(
        log.count("⏸️ [SPEECH PAUSE] 3-second pause detected - triggering coaching analysis"),
        1u);

    capture->deliver(kMicrophone, 80 * chunk, Samples(chunk, 1000));  // speech again: told
    loop.advance(seconds(3.0));
    EXPECT_EQ(
        log.count("⏸️ [SPEECH PAUSE] 3-second pause detected - triggering coaching analysis"),
        2u);
}

// The sound server goes away mid-call: the user is told once, the capture is tried again, further
// apart each time, and listening carries on when the server is back.
TEST_F(SpeechCaptureTest, ALostSoundServerIsReportedOnceAndListeningResumesWhenItIsBack) {
    auto& manager = listen();
    auto lost = audio.latest();
    audio.failMeetingCapture(captureError("Connection refused"));
    audio.failMicrophoneCapture(captureError("Connection refused"));
    lost->lose("The sound server went away: Connection terminated");
    loop.runUntilIdle();
    EXPECT_EQ(manager.audioInput().get(), AudioInput::unavailable);
    EXPECT_TRUE(manager.isRecognizing().get());
    ASSERT_EQ(errors.recentErrors().size(), 1u);
    EXPECT_EQ(errors.recentErrors()[0].message,
              "Audio capture stopped: The sound server went away: Connection terminated");
    EXPECT_EQ(errors.recentErrors()[0].domain, ErrorDomain::audio);
    // The words say Velko is on it; the outage is the sound server's, whose tip goes when
    // capture resumes.
    EXPECT_EQ(errors.recentErrors()[0].recoverySuggestion,
              "Velko keeps trying and listens again by itself as soon as the sound server is "
              "back.");
    EXPECT_EQ(errors.recentErrors()[0].service, Service::soundServer);

    // Attempts 1 s, then 2 s, then 4 s apart; each tries the meeting audio, then the microphone.
    const size_t before = audio.captures().size();
    loop.advance(seconds(1.0));
    EXPECT_EQ(audio.captures().size(), before + 2);
    loop.advance(seconds(2.0));
    EXPECT_EQ(audio.captures().size(), before + 4);
    EXPECT_EQ(errors.recentErrors().size(), 1u);
    EXPECT_EQ(manager.audioInput().get(), AudioInput::unavailable);

    audio.failMeetingCapture(std::nullopt);
    audio.failMicrophoneCapture(std::nullopt);
    loop.advance(seconds(3.99));
    EXPECT_EQ(audio.captures().size(), before + 4);
    loop.advance(seconds(0.01));
    EXPECT_EQ(manager.audioInput().get(), AudioInput::meetingAudio);
    EXPECT_TRUE(log.contains("✅ [SPEECH] Audio capture resumed: meeting audio and microphone"));
    audio.latest()->deliver(kMeeting, 0, Samples(8000, 5));
    EXPECT_FALSE(task().samples().empty());

    // A later outage is a new one, reported again.
    audio.latest()->lose("The sound server went away: Connection terminated");
    loop.runUntilIdle();
    EXPECT_EQ(errors.recentErrors().size(), 2u);
}

TEST_F(SpeechCaptureTest, StopEndsTheAttemptsToCaptureAgain) {
    auto& manager = listen();
    audio.failMeetingCapture(captureError("Connection refused"));
    audio.failMicrophoneCapture(captureError("Connection refused"));
    audio.latest()->lose("The sound server went away");
    loop.runUntilIdle();
    manager.stopContinuousMonitoring();
    const size_t captures = audio.captures().size();
    loop.advance(seconds(120));
    EXPECT_EQ(audio.captures().size(), captures);
    EXPECT_EQ(manager.audioInput().get(), AudioInput::none);
}

// A quiet room on the microphone is never exactly zero, and is louder than the meeting's silence:
// the other side's sentence is theirs all the same, however late its final result comes.
TEST_F(SpeechCaptureTest, EachUtteranceIsCreditedToTheSideThatSpokeIt) {
    listen();
    auto capture = audio.latest();
    uint64_t frame = 0;
    auto play = [&](const Samples& local, const Samples& remote, double secondsLong) {
        for (int i = 0; i < static_cast<int>(secondsLong * 16000 / 1024); ++i) {
            capture->deliver(kMicrophone, frame, local);
            capture->deliver(kMeeting, frame, remote);
            frame += 1024;
        }
    };
    Samples room(1024);
    for (size_t i = 0; i < room.size(); ++i) room[i] = static_cast<int16_t>(i % 3) - 1;
    Samples voice(1024);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = static_cast<int16_t>(i % 40 < 20 ? 6000 : -6000);
    const Samples silent(1024, 0);

    play(room, silent, 1);
    play(room, voice, 2);   // they speak
    play(room, silent, 1);  // their final result arrives after this
    finalResult("honestly the price seems high");
    play(voice, silent, 2);  // the user answers
    finalResult("we can look at the terms");
    EXPECT_EQ(speakers.remoteSpeech(), (std::vector<std::string>{"honestly the price seems high"}));
    ASSERT_EQ(speakers.localSpeech().size(), 1u);
    EXPECT_EQ(speakers.localSpeech()[0].first, "we can look at the terms");
}

// A call played into the test capture the way the sound server delivers it: blocks of 1024 frames
// on the capture's clock, a microphone that is never silent, and a meeting stream that may stall
// (its application's stream ended, or it has not joined yet) and come back with the burst it
// recorded meanwhile, placed so that its newest sample is "now".
class ServerLikeCall {
public:
    static constexpr size_t kBlock = 1024;

    explicit ServerLikeCall(TestAudioCapture& capture) : capture_(capture) {
        for (size_t i = 0; i < kBlock; ++i) {
            room[i] = static_cast<int16_t>(i % 3) - 1;
            const bool high = i % 40 < 20;
            buyer[i] = static_cast<int16_t>(high ? 6000 : -6000);
            seller[i] = static_cast<int16_t>(high ? 5000 : -5000);
        }
    }

    // Both streams deliver; the meeting's block is none while its stream stalls.
    void play(const Samples& local, const Samples* remote, double secondsLong) {
        for (int i = 0; i < blocks(secondsLong); ++i) {
            capture_.deliver(kMicrophone, frame_, local);
            if (remote) capture_.deliver(kMeeting, frame_, *remote);
            frame_ += kBlock;
        }
    }
    // Its application's stream ended: the capture says so and records something else.
    void meetingStops() { capture_.deliver(kMeeting, frame_, {}); }
    void meetingReturns(double burstSeconds) {
        const auto burst = static_cast<uint64_t>(blocks(burstSeconds)) * kBlock;
        capture_.deliver(kMeeting, frame_ - burst, Samples(burst, 0));
    }

    Samples room = Samples(kBlock);
    Samples buyer = Samples(kBlock);
    Samples seller = Samples(kBlock);
    const Samples silent = Samples(kBlock, 0);

private:
    static int blocks(double secondsLong) {
        return static_cast<int>(secondsLong * kSpeechSampleRate / kBlock);
    }

    TestAudioCapture& capture_;
    uint64_t frame_ = 0;
};

// The buyer speaks, the seller answers 1.5 s later, whatever the meeting application's streams
// do meanwhile: the recognition utterance ends between the two, so each side's sentence is its
// own result, credited to its side even when both results come only after the seller spoke.
TEST_F(SpeechCaptureTest, EachSidesSentenceIsItsOwnUtteranceWhateverTheMeetingStreamsDo) {
    using Play = std::function<void(ServerLikeCall&)>;
    const std::vector<std::pair<const char*, Play>> deliveries{
        {"one steady stream",
         [](ServerLikeCall& call) {
             call.play(call.room, &call.silent, 1);
             call.play(call.room, &call.buyer, 2);
             call.play(call.room, &call.silent, 1.5);
             call.play(call.seller, &call.silent, 2);
         }},
        {"a new stream per sentence",
         [](ServerLikeCall& call) {
             call.play(call.room, &call.silent, 1);
             call.play(call.room, &call.buyer, 2);
             call.meetingStops();
             call.play(call.room, nullptr, 1.5);
             call.meetingReturns(1.0);
             call.play(call.seller, &call.silent, 2);
         }},
        {"a stream that joins 2 s after Listen",
         [](ServerLikeCall& call) {
             call.play(call.room, nullptr, 2);
             call.meetingReturns(1.5);
             call.play(call.room, &call.buyer, 2);
             call.play(call.room, &call.silent, 1.5);
             call.play(call.seller, &call.silent, 2);
         }},
    };
    for (const auto& [name, deliver] : deliveries) {
        speechManager.reset();
        const size_t remoteBefore = speakers.remoteSpeech().size();
        const size_t localBefore = speakers.localSpeech().size();
        listen();
        ServerLikeCall call(*runningCapture());
        deliver(call);
        call.play(call.room, &call.silent, 1);

        const Samples heard = task().samples();
        const std::vector<size_t> ends = task().utteranceEnds();
        ASSERT_EQ(ends.size(), 1u) << name;
        const auto isBuyer = [](int16_t sample) { return std::abs(sample) > 5500; };
        const auto isSeller = [](int16_t sample) {
            return std::abs(sample) > 4500 && std::abs(sample) < 5500;
        };
        const auto lastBuyer = std::find_if(heard.rbegin(), heard.rend(), isBuyer).base();
        const auto firstSeller = std::find_if(heard.begin(), heard.end(), isSeller);
        EXPECT_LE(lastBuyer - heard.begin(), static_cast<std::ptrdiff_t>(ends[0])) << name;
        EXPECT_GE(firstSeller - heard.begin(), static_cast<std::ptrdiff_t>(ends[0])) << name;

        // Both results come late, each for its own utterance.
        const double boundary = static_cast<double>(ends[0]) / kSpeechSampleRate;
        const double end = static_cast<double>(heard.size()) / kSpeechSampleRate;
        task().deliver(
            {"honestly the price is high", {{"honestly", 0.9F, 0, 0}}, true, 0, boundary});
        task().deliver({"we can offer a discount", {{"we", 0.9F, 0, 0}}, true, boundary, end});
        loop.runUntilIdle();
        const auto remote = speakers.remoteSpeech();
        const auto local = speakers.localSpeech();
        ASSERT_EQ(remote.size(), remoteBefore + 1) << name;
        ASSERT_EQ(local.size(), localBefore + 1) << name;
        EXPECT_EQ(remote.back(), "honestly the price is high") << name;
        EXPECT_EQ(local.back().first, "we can offer a discount") << name;
    }
}

// The sound server dies in the middle of the buyer's sentence: what the mix still held of it
// reaches the recogniser, the utterance ends there, and its final result is the buyer's, once:
// not rescued again by the silence timer, not glued to what is said after the reconnect.
TEST_F(SpeechCaptureTest, ASentenceCutByALostServerIsFinalOnceForItsSide) {
    listen();
    auto first = runningCapture();
    ServerLikeCall call(*first);
    call.play(call.room, &call.silent, 1);
    call.play(call.room, &call.buyer, 1);
    // The microphone's last chunk never came: the mix holds the meeting's newest audio for it.
    first->deliver(kMeeting, 30 * ServerLikeCall::kBlock, call.buyer);
    partialResult("we need approval");
    first->lose("The sound server went away: Connection terminated");
    loop.runUntilIdle();
    ASSERT_EQ(task().utteranceEnds(), (std::vector<size_t>{31 * ServerLikeCall::kBlock}));
    finalResult("we need approval from");
    EXPECT_EQ(speakers.remoteSpeech(), (std::vector<std::string>{"we need approval from"}));

    loop.advance(seconds(1.0));  // the server is back
    ServerLikeCall after(*runningCapture());
    after.play(after.seller, &after.silent, 2);
    after.play(after.room, &after.silent, 1);
    finalResult("i can send the proposal");
    loop.advance(seconds(5.0));
    EXPECT_EQ(speakers.remoteSpeech(), (std::vector<std::string>{"we need approval from"}));
    ASSERT_EQ(speakers.localSpeech().size(), 1u);
    EXPECT_EQ(speakers.localSpeech()[0].first, "i can send the proposal");
}

}  // namespace
}  // namespace velko::test
