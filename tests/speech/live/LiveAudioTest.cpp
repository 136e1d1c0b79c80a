#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "../SpeechManagerFixture.h"
#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"
#include "support/PlayedSound.h"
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
// new stream each, on the default output or its own, with the low buffering of call audio, joining
// soon after Listen, and the user answering 0.7 s after the other side was heard to stop. Whatever
// the order, each sentence is heard once, whole, and credited to its side alone.
struct Line {
    bool remote;
    const char* fixture;
    double length;  // of the fixture, in seconds
    // The first line starts this long after Listen. A line of the side that spoke last is a new
    // stream that the application opens this long after the last one's file ended by its own
    // clock (negative: while it still plays); a line of the other side answers this long after
    // the server played the last one's last sound.
    double after;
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

// When the other side first speaks, unless the order says otherwise: the user pressed Listen, then
// joined the call.
constexpr double kJoins = 3.0;
constexpr double kAnswer = 0.7;

Line buyerThanks(double after) {
    return {true, "thanks-price.wav", 6.775, after, {"thanks", "quarter"}};
}
Line buyerApproval(double after) {
    return {true, "approval-director.wav", 3.88, after, {"month"}};
}
Line sellerCompetitor() {
    return {false, "competitor-discount.wav", 6.44, kAnswer, {"competitor", "before we sign"}};
}
Line sellerProposal() {
    return {false, "proposal-price.wav", 3.31, kAnswer, {"send", "proposal"}};
}

// The other side speaks `joins` seconds after Listen, the user answers, and the other side speaks
// again after the user.
std::vector<Line> answeredCall(double joins = kJoins) {
    return {buyerThanks(joins), sellerCompetitor(), buyerApproval(kAnswer)};
}

// The other side's two sentences on two streams, the second opened `gap` seconds after the first
// one's file ends (a negative gap opens it while the first is still playing), then the user.
std::vector<Line> replacedStream(double gap) {
    return {buyerThanks(kJoins), buyerApproval(gap), sellerProposal()};
}

// Plays the lines of a call, each at its turn, with listeners beside it that tell when each side
// was heard.
class LiveCallTest : public LiveAudioTest {
protected:
    using SteadyClock = std::chrono::steady_clock;

    // Listens to the output the meeting application plays on ("" for the default one) and to the
    // microphone's feed. Start them after Listen, so that the capture is the first to record the
    // outputs, as in a real call.
    void listenBeside(const std::string& device) {
        remoteListener =
            std::make_unique<PlayedSound>((device.empty() ? "speakers" : device) + ".monitor");
        localListener = std::make_unique<PlayedSound>("micfeed.monitor");
    }

    // Plays the lines [first, end) of `order`, the first of them `after` seconds after `origin`.
    void play(const CallOrder& order, size_t first, size_t end, SteadyClock::time_point origin) {
        for (size_t index = first; index < end; ++index) {
            waitForTurn(order.lines, index, index == first, origin);
            const Line& line = order.lines[index];
            const fs::path file = fixture(line.fixture);
            players.push_back(
                line.remote ? server->playAsApplication("zoom", file, order.device, order.latencyMs)
                            : server->playIntoMicrophone(file));
            started.push_back(SteadyClock::now());
            schedule += "line " + std::to_string(index) + " starts " +
                        NumberText::fixed(secondsSince(origin), 2) + " s after its origin; ";
        }
    }

    // Each line's words came once, in a final result of its side, and in none of the other's.
    void expectEachSentenceOnceOnItsSide(const std::vector<Line>& lines) {
        for (const Line& line : lines) {
            for (const char* word : line.words) {
                EXPECT_TRUE(heard(line.remote, word))
                    << word << " | remote: " << remoteText() << " | local: " << localText();
            }
        }
        for (const Line& line : lines) {
            for (const char* word : line.words) {
                EXPECT_EQ(resultsWith(line.remote, word), 1)
                    << word << " | remote: " << remoteText() << " | local: " << localText();
                EXPECT_EQ(resultsWith(!line.remote, word), 0)
                    << word << " | remote: " << remoteText() << " | local: " << localText();
            }
        }
    }

    void printCallOnFailure() {
        if (!HasFailure()) return;
        std::cerr << schedule << "\n";
        for (const std::string& line : log.lines()) std::cerr << line << "\n";
    }

    std::unique_ptr<PlayedSound> remoteListener;
    std::unique_ptr<PlayedSound> localListener;

private:
    static SteadyClock::duration seconds(double value) {
        return std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(value));
    }
    static double secondsSince(SteadyClock::time_point origin) {
        return std::chrono::duration<double>(SteadyClock::now() - origin).count();
    }

    // Waits for the line's turn: see Line::after.
    void waitForTurn(const std::vector<Line>& lines, size_t index, bool isFirst,
                     SteadyClock::time_point origin) {
        const Line& line = lines[index];
        std::function<std::optional<SteadyClock::time_point>()> due = [&] {
            return std::optional(origin + seconds(line.after));
        };
        if (!isFirst && lines[index - 1].remote == line.remote) {
            due = [&] {
                return std::optional(started[index - 1] +
                                     seconds(lines[index - 1].length + line.after));
            };
        } else if (!isFirst) {
            // Once its player has drained, the last sound its side's listener heard is its end.
            due = [&]() -> std::optional<SteadyClock::time_point> {
                const auto end = listener(lines[index - 1].remote).lastSound();
                if (!players[index - 1]->hasExited() || !end) return std::nullopt;
                return *end + seconds(line.after);
            };
        }
        EXPECT_TRUE(loop.runUntil(
            [&] {
                const auto at = due();
                return at && SteadyClock::now() >= *at;
            },
            std::chrono::milliseconds(60'000)))
            << "line " << index << " never had its turn";
    }

    PlayedSound& listener(bool remote) { return remote ? *remoteListener : *localListener; }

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
    std::vector<SteadyClock::time_point> started;
    std::string schedule;
};

class LiveCallOrderTest : public LiveCallTest, public ::testing::WithParamInterface<CallOrder> {};

TEST_P(LiveCallOrderTest, EverySentenceIsHeardOnceWholeAndOnItsSide) {
    const CallOrder& order = GetParam();
    listenLive();
    const auto listening = SteadyClock::now();
    listenBeside(order.device);
    play(order, 0, order.lines.size(), listening);
    expectEachSentenceOnceOnItsSide(order.lines);
    EXPECT_TRUE(errors.recentErrors().empty());
    printCallOnFailure();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, LiveCallOrderTest,
    ::testing::Values(CallOrder{"CallAudioBuffering10ms", answeredCall(), "", 10},
                      CallOrder{"CallAudioBuffering40ms", answeredCall(), "", 40},
                      CallOrder{"CallAudioBuffering200ms", answeredCall(), "", 200},
                      CallOrder{"CallAudioBuffering1000ms", answeredCall(), "", 1000},
                      CallOrder{"PlayerBufferingOnItsOwnOutput", answeredCall(), "meeting", 0},
                      // The test's outputs (null sinks) start to play 2 s after their first
                      // recording, so these streams are played, heard and answered 1-1.5 s late.
                      CallOrder{"JoinsHalfASecondAfterListen", answeredCall(0.5), "", 200},
                      CallOrder{"JoinsASecondAfterListen", answeredCall(1.0), "", 200},
                      CallOrder{"NextStreamOpensBeforeTheLastEnds", replacedStream(-0.15), ""},
                      CallOrder{"NextStreamOpensBeforeTheLastEndsOnItsOwnOutput",
                                replacedStream(-0.15), "meeting", 0},
                      CallOrder{"NextStreamAsTheLastEnds", replacedStream(0.0), ""},
                      CallOrder{"NextStreamAfterAFifthOfASecond", replacedStream(0.2), ""},
                      CallOrder{"NextStreamAfterASecond", replacedStream(1.0), "", 40},
                      CallOrder{"NextStreamAfterFourSeconds", replacedStream(4.0), ""}),
    [](const ::testing::TestParamInfo<CallOrder>& order) { return order.param.name; });

// The sound server dies while the other side speaks and is back a second later, when the meeting
// client plays on. What a server played before and after is heard once, whole and on its side;
// only what no server played is lost.
TEST_F(LiveCallTest, ASoundServerRestartedWhileTheOtherSideSpeaksLosesOnlyWhatNoServerPlayed) {
    const CallOrder call{"Restart",
                         {buyerThanks(kJoins), sellerCompetitor(),
                          // Cut short by the server's death: nothing of it is asked for.
                          Line{true, "sales-call.wav", 8.095, kAnswer, {}},
                          // A second after the server is back.
                          Line{true, "proposal-price.wav", 3.31, 1.0, {"send", "proposal"}},
                          Line{false, "approval-director.wav", 3.88, kAnswer, {"month"}}},
                         ""};
    listenLive();
    listenBeside("");
    play(call, 0, 3, SteadyClock::now());
    waitRealSeconds(2.0);  // "honestly the price seems", and the server dies
    roomNoise.reset();
    server->kill();
    waitRealSeconds(1.0);
    server->restart();
    const auto back = SteadyClock::now();
    roomNoise = server->playIntoMicrophone(room());
    listenBeside("");
    play(call, 3, call.lines.size(), back);
    expectEachSentenceOnceOnItsSide(call.lines);
    EXPECT_EQ(errors.recentErrors().size(), 1u);
    printCallOnFailure();
}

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
