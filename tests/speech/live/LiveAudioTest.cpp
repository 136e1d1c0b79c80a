#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "../SpeechManagerFixture.h"
#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "platform/text/Text.h"
#include "support/PulseServer.h"
#include "support/RealTimeLimit.h"

namespace velko::test {
namespace {

namespace fs = std::filesystem;
using AudioInput = SpeechToTextManager::AudioInput;

// A call on a real sound server: the buyer plays as a meeting application, the seller speaks into
// the microphone over a quiet room's noise, and the real recogniser listens to both. The audio
// plays in real time, so these tests wait in real time for what the recogniser hears.
class LiveAudioTest : public SpeechManagerTest {
protected:
    static fs::path fixture(const char* name) { return fs::path(VELKO_SPEECH_FIXTURES) / name; }
    static fs::path buyer() { return fixture("thanks-price.wav"); }
    static fs::path seller() { return fixture("competitor-discount.wav"); }
    static fs::path buyerAgain() { return fixture("sales-call.wav"); }

    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "velko-live-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        // About -70 dBFS of hiss: a quiet room, never digital silence.
        const std::string command =
            "sox -q -n -r 16000 -c 1 -b 16 " + room().string() + " synth 120 whitenoise vol 0.0003";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }
    static fs::path room() { return folder / "room.wav"; }

    void SetUp() override {
        server = std::make_unique<PulseServer>();
        roomNoise = server->playIntoMicrophone(room());
    }
    void TearDown() override {
        if (speechManager) speechManager->stopContinuousMonitoring();
        loop.runUntilIdle();
        speechManager.reset();
        roomNoise.reset();
        server.reset();
    }

    SpeechToTextManager& listenLive() {
        speechManager = std::make_unique<AssembledSpeechManager>(SpeechManagerPeers{
            loop, pool, pocketSphinx, pulse, errors, tips, memory, speakers, coaching});
        speechManager->startContinuousMonitoring();
        EXPECT_TRUE(loop.runUntil(
            [&] { return speechManager->audioInput().get() == AudioInput::meetingAudio; },
            std::chrono::seconds(10)));
        return *speechManager;
    }

    // Waits until a final result holding `word` is credited to the side, and answers whether it
    // came. The limit is a safety net on our recogniser's work, stretched under the sanitizers.
    bool heard(bool remote, const std::string& word) {
        return loop.runUntil(
            [&] {
                const std::string all =
                    remote ? Text::joined(speakers.remoteSpeech(), " ") : localText();
                return Text::contains(all, word);
            },
            test::realTimeLimit(std::chrono::seconds(40)));
    }
    std::string localText() const {
        std::string text;
        for (const auto& [words, confidence] : speakers.localSpeech()) text += words + " ";
        return text;
    }
    std::string remoteText() const { return Text::joined(speakers.remoteSpeech(), " "); }

    // Each side's words were credited to that side only.
    void expectSidesKeptApart() {
        for (const char* word : {"competitor", "discount"}) {
            EXPECT_FALSE(Text::contains(remoteText(), word)) << remoteText();
        }
        for (const char* word : {"price", "budget", "honestly"}) {
            EXPECT_FALSE(Text::contains(localText(), word)) << localText();
        }
    }

    void waitRealSeconds(double secondsLong) {
        loop.runUntil([] { return false; },
                      std::chrono::milliseconds(static_cast<int>(secondsLong * 1000)));
    }

    static inline fs::path folder;
    std::unique_ptr<PulseServer> server;
    std::unique_ptr<ChildProcess> roomNoise;
    PulseAudioSourceFactory pulse;
    PocketSphinxRecognizerProvider pocketSphinx{VELKO_SPEECH_CHECK};
};

// How a meeting application really plays a call: the other side's sentences on one stream or a
// new stream each, on the default output or its own, with the low buffering of call audio, and
// the user answering 0.7 s after the other side stops. Whatever the order, each sentence is heard
// once, whole, and credited to its side alone. Times are seconds after Listen.
struct Line {
    bool remote;
    const char* fixture;
    double at;
    // Words of its beginning and its end that the recogniser hears in it when it plays alone.
    std::vector<const char*> words;
};

struct CallOrder {
    const char* name;
    std::vector<Line> lines;
    std::string device;  // of the meeting application; empty: the default output
    int latencyMs = 0;
};

void PrintTo(const CallOrder& order, std::ostream* out) {
    *out << order.name;
}

// When the other side first speaks: the user pressed Listen, then joined the call. The test's
// outputs (null sinks) hold back a stream that starts within about two seconds of their first
// recording for its whole life, which no capture can undo.
constexpr double kJoins = 3.0;

// The fixtures' lengths, for lines that follow each other.
constexpr double kThanksPrice = 6.775;
constexpr double kApprovalDirector = 3.88;
constexpr double kCompetitorDiscount = 6.44;

Line buyerThanks(double at) {
    return {true, "thanks-price.wav", at, {"thanks", "quarter"}};
}
Line buyerApproval(double at) {
    return {true, "approval-director.wav", at, {"month"}};
}
Line sellerCompetitor(double at) {
    return {false, "competitor-discount.wav", at, {"competitor", "before we sign"}};
}
Line sellerProposal(double at) {
    return {false, "proposal-price.wav", at, {"send", "proposal"}};
}

// The other side speaks, the user answers 0.7 s after it ends, and the other side speaks again
// 0.7 s after the user.
std::vector<Line> answeredCall() {
    const double answer = kJoins + kThanksPrice + 0.7;
    return {buyerThanks(kJoins), sellerCompetitor(answer),
            buyerApproval(answer + kCompetitorDiscount + 0.7)};
}

// The other side's two sentences on two streams, the second opened `gap` seconds after the first
// one's sound ends (a negative gap opens it while the first is still playing), then the user.
std::vector<Line> replacedStream(double gap) {
    const double second = kJoins + kThanksPrice + gap;
    return {buyerThanks(kJoins), buyerApproval(second),
            sellerProposal(second + kApprovalDirector + 0.7)};
}

class LiveCallOrderTest : public LiveAudioTest, public ::testing::WithParamInterface<CallOrder> {
protected:
    void play(const Line& line, const CallOrder& order) {
        const fs::path file = fixture(line.fixture);
        players.push_back(
            line.remote ? server->playAsApplication("zoom", file, order.device, order.latencyMs)
                        : server->playIntoMicrophone(file));
    }

    // The side's final results that hold `word`.
    int resultsWith(bool remote, const std::string& word) const {
        std::vector<std::string> results = speakers.remoteSpeech();
        if (!remote) {
            results.clear();
            for (const auto& [words, confidence] : speakers.localSpeech()) results.push_back(words);
        }
        return static_cast<int>(
            std::count_if(results.begin(), results.end(),
                          [&](const auto& text) { return Text::contains(text, word); }));
    }

    std::vector<std::unique_ptr<ChildProcess>> players;
};

TEST_P(LiveCallOrderTest, EverySentenceIsHeardOnceWholeAndOnItsSide) {
    const CallOrder& order = GetParam();
    listenLive();
    const auto listening = std::chrono::steady_clock::now();
    for (const Line& line : order.lines) {
        const auto due = listening + std::chrono::milliseconds(static_cast<int>(line.at * 1000));
        loop.runUntil([&] { return std::chrono::steady_clock::now() >= due; },
                      std::chrono::milliseconds(60'000));
        play(line, order);
    }
    for (const Line& line : order.lines) {
        for (const char* word : line.words) {
            EXPECT_TRUE(heard(line.remote, word))
                << word << " | remote: " << remoteText() << " | local: " << localText();
        }
    }
    for (const Line& line : order.lines) {
        for (const char* word : line.words) {
            EXPECT_EQ(resultsWith(line.remote, word), 1)
                << word << " | remote: " << remoteText() << " | local: " << localText();
            EXPECT_EQ(resultsWith(!line.remote, word), 0)
                << word << " | remote: " << remoteText() << " | local: " << localText();
        }
    }
    EXPECT_TRUE(errors.recentErrors().empty());
    if (HasFailure()) {
        for (const std::string& line : log.lines()) std::cerr << line << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, LiveCallOrderTest,
    ::testing::Values(CallOrder{"CallAudioBuffering40ms", answeredCall(), "", 40},
                      CallOrder{"CallAudioBuffering200ms", answeredCall(), "", 200},
                      CallOrder{"CallAudioBuffering1000ms", answeredCall(), "", 1000},
                      CallOrder{"PlayerBufferingOnItsOwnOutput", answeredCall(), "meeting", 0},
                      CallOrder{"NextStreamOpensBeforeTheLastEnds", replacedStream(-0.15), ""},
                      CallOrder{"NextStreamOpensBeforeTheLastEndsOnItsOwnOutput",
                                replacedStream(-0.15), "meeting", 0},
                      CallOrder{"NextStreamAfterAFifthOfASecond", replacedStream(0.2), ""},
                      CallOrder{"NextStreamAfterASecond", replacedStream(1.0), "", 40},
                      CallOrder{"NextStreamAfterFourSeconds", replacedStream(4.0), ""}),
    [](const ::testing::TestParamInfo<CallOrder>& order) { return order.param.name; });

// Listen first; the meeting client starts playing 2.5 s later. Both sides' words come out of the
// recogniser, each credited to its side.
TEST_F(LiveAudioTest, AMeetingClientThatJoinsAfterListenIsHeardBesideTheMicrophone) {
    listenLive();
    waitRealSeconds(2.5);
    auto meeting = server->playAsApplication("zoom", buyer());
    ASSERT_TRUE(heard(true, "budget")) << "remote: " << remoteText() << " local: " << localText();
    auto microphone = server->playIntoMicrophone(seller());
    ASSERT_TRUE(heard(false, "discount"))
        << "remote: " << remoteText() << " local: " << localText();
    EXPECT_TRUE(Text::contains(remoteText(), "price")) << remoteText();
    EXPECT_TRUE(Text::contains(localText(), "competitor")) << localText();
    expectSidesKeptApart();
}

// A client that opens a new stream for every sentence: each stream ends, capture falls back to
// the display's audio, and the next stream is followed again; no sentence is lost.
TEST_F(LiveAudioTest, AClientWithOneStreamPerSentenceLosesNoSentence) {
    listenLive();
    {
        auto first = server->playAsApplication("zoom", buyer());
        ASSERT_TRUE(heard(true, "budget")) << remoteText();
    }
    auto microphone = server->playIntoMicrophone(seller());
    ASSERT_TRUE(heard(false, "discount")) << "local: " << localText();
    auto second = server->playAsApplication("zoom", buyerAgain());
    ASSERT_TRUE(heard(true, "director")) << remoteText();
    EXPECT_TRUE(Text::contains(remoteText(), "approval"));
    expectSidesKeptApart();
    EXPECT_TRUE(errors.recentErrors().empty());
}

// The sound server dies mid-call and comes back: one error, the input state says so, and the
// words of the call are heard again once it is back.
TEST_F(LiveAudioTest, ASoundServerKilledMidCallIsReportedOnceAndListeningResumes) {
    auto& manager = listenLive();
    {
        auto meeting = server->playAsApplication("zoom", buyer());
        ASSERT_TRUE(heard(true, "budget")) << remoteText();
    }
    roomNoise.reset();
    server->kill();
    ASSERT_TRUE(
        loop.runUntil([&] { return !errors.recentErrors().empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(manager.audioInput().get(), AudioInput::unavailable);
    EXPECT_TRUE(Text::contains(errors.recentErrors()[0].message, "Audio capture stopped"))
        << errors.recentErrors()[0].message;

    loop.advance(seconds(1.0));  // the first attempt finds no server
    EXPECT_EQ(manager.audioInput().get(), AudioInput::unavailable);
    server->restart();
    roomNoise = server->playIntoMicrophone(room());
    // Back as soon as the server is, not at the next attempt of the schedule (2 s of a clock that
    // stands still here).
    ASSERT_TRUE(
        loop.runUntil([&] { return manager.audioInput().get() == AudioInput::meetingAudio; },
                      std::chrono::seconds(10)));
    EXPECT_TRUE(log.contains("🔄 [SPEECH] The sound server is back: reconnecting audio capture"));
    EXPECT_TRUE(log.contains("✅ [SPEECH] Audio capture resumed: meeting audio and microphone"));

    auto microphone = server->playIntoMicrophone(seller());
    ASSERT_TRUE(heard(false, "discount")) << "local: " << localText();
    EXPECT_EQ(errors.recentErrors().size(), 1u);
    expectSidesKeptApart();
}

}  // namespace
}  // namespace velko::test
