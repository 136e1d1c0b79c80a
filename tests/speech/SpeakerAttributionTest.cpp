#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>

#include "platform/ManualMainLoop.h"
#include "speech/SpeakerAttribution.h"
#include "speech/SpeechActivity.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

namespace fs = std::filesystem;

std::vector<int16_t> tone(double amplitude, size_t frames = 1024) {
    std::vector<int16_t> samples(frames);
    for (size_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<int16_t>(
            amplitude * 32767 *
            std::sin(2 * std::numbers::pi * 180 * static_cast<double>(i) / 16000));
    }
    return samples;
}

class SpeakerAttributionTest : public ::testing::Test {
protected:
    ~SpeakerAttributionTest() override {
        defaults.flush();  // the store saves on its own thread
        fs::remove_all(folder);
    }
    static fs::path makeFolder() {
        std::string pattern = (fs::temp_directory_path() / "velko-attribution-XXXXXX").string();
        return ::mkdtemp(pattern.data());
    }

    fs::path folder = makeFolder();
    ManualMainLoop loop;
    UserDefaults defaults{folder / "settings.json", loop.clock()};
    ParticipantManager participants{defaults, loop.clock()};
    SpeakerAttribution attribution{participants, loop.clock()};
    test::LogCapture log;
};

TEST_F(SpeakerAttributionTest, SpeakerNamesComeFromIntroductionsThenStay) {
    struct Step {
        const char* text;
        const char* speaker;
        std::optional<std::string> addressed;
    };
    const std::vector<Step> steps{
        // A greeting alone, no known name: the greeted one is addressed, the speaker unknown.
        {"Hi bob, good to see you", "Speaker", "Bob"},
        // Without a trigger phrase the known speaker stays, whatever the text says.
        {"Hey carl, my price is fixed", "Speaker", "Bob"},
        // Greeting first, introduction second: the introduction wins, nobody new is addressed.
        {"Hello dan, my name is Erin", "Erin", "Bob"},
        {"so I'm frank about it", "Frank", "Bob"},
        // No word boundaries: any word after "this is" becomes the name.
        {"this is great", "Great", "Bob"},
    };
    for (const auto& [text, speaker, addressed] : steps) {
        EXPECT_EQ(attribution.extractSpeakerName(text), speaker) << text;
        EXPECT_EQ(attribution.addressedPerson(), addressed) << text;
    }
}

TEST_F(SpeakerAttributionTest, KnownFirstNameThatWasGreetedIsSkipped) {
    // No introduction matches ("i am" is followed by a blank and a digit), so the known names
    // decide: sarah was greeted, mike was not.
    EXPECT_EQ(attribution.extractSpeakerName("hi sarah, i am 42 and mike agrees"), "Mike");
    EXPECT_EQ(attribution.currentSpeaker(), std::nullopt);
    EXPECT_EQ(attribution.extractSpeakerName("hi sarah, i am 42"), "Speaker");
}

TEST_F(SpeakerAttributionTest, UtterancesGoToTheUserOrToTheVoiceHeardRemotely) {
    attribution.addSpeech("mine", 0.9F, std::nullopt);
    attribution.addSpeech("theirs", 0.8F, PcmBuffer::fromSamples(tone(0.3)));
    attribution.addSpeech("   ", 0.8F, PcmBuffer::fromSamples(tone(0.3)));

    const auto& segments = attribution.transcript().transcriptSegments();
    ASSERT_EQ(segments.size(), 2U);
    EXPECT_EQ(segments[0].speaker, Speaker::local());
    EXPECT_EQ(segments[1].speaker, Speaker::participant("participant_1", std::nullopt));
    EXPECT_TRUE(participants.participant("participant_1").has_value());

    // Too short to analyse: the remote side, unnamed.
    attribution.addSpeech("short", 0.8F, PcmBuffer::fromSamples(tone(0.3, 200)));
    EXPECT_EQ(segments.back().speaker, Speaker::remote());
}

// When the user leaves the account, the next user's call starts with nothing of this one: no
// transcript, no voice that would be recognised again, no name heard, no participant registered
// during it. People known from before the call stay known.
TEST_F(SpeakerAttributionTest, ForgettingACallLeavesNothingOfItForTheNextUser) {
    participants.registerParticipant("dana", std::string("Dana"));
    loop.virtualClock().setWallTime(loop.clock().wallNow() + std::chrono::minutes(5));
    const WallTime callStart = loop.clock().wallNow();
    attribution.extractSpeakerName("hello, my name is sarah");
    attribution.addSpeech("theirs", 0.8F, PcmBuffer::fromSamples(tone(0.3)));
    participants.registerParticipant("customer", std::string("Customer"));
    ASSERT_EQ(attribution.transcript().speakerDiarization().profileCount(), 1U);

    attribution.forgetCall(callStart);
    EXPECT_TRUE(attribution.transcript().transcriptSegments().empty());
    EXPECT_EQ(attribution.transcript().speakerDiarization().profileCount(), 0U);
    EXPECT_FALSE(attribution.currentSpeaker());
    EXPECT_FALSE(participants.participant("participant_1"));
    EXPECT_FALSE(participants.participant("customer"));
    EXPECT_TRUE(participants.participant("dana"));
    // Also in what is stored for the next run.
    ParticipantManager reloaded{defaults, loop.clock()};
    EXPECT_EQ(reloaded.participants().size(), 1U);
    EXPECT_TRUE(log.contains("🧹 [PARTICIPANTS] Forgot 2 participants of the call that ended"));

    // The next voice is a new first participant, with nothing of the last call's.
    attribution.addSpeech("a new voice", 0.8F, PcmBuffer::fromSamples(tone(0.5)));
    EXPECT_EQ(attribution.transcript().transcriptSegments().size(), 1U);
    EXPECT_EQ(attribution.extractSpeakerName("we can start"),
              std::optional<std::string>("Speaker"));
}

// A quiet room as a microphone hears it: never exactly zero, a least significant bit or two.
std::vector<int16_t> roomNoise(size_t frames = 1024) {
    std::vector<int16_t> samples(frames);
    uint32_t state = 7;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<int16_t>(static_cast<int>(state >> 30) - 2);  // -2..1
    }
    return samples;
}

// Each side's stream, second by second (one entry = 1 s of 1024-frame blocks), recorded on the
// feed's clock as the mixer hands them on.
struct Timeline {
    SpeechActivity activity;
    uint64_t position = 0;

    void add(const std::vector<int16_t>& local, const std::vector<int16_t>& remote,
             double seconds = 1.0) {
        const auto blocks = static_cast<size_t>(seconds * 16000 / 1024);
        for (size_t i = 0; i < blocks; ++i) {
            activity.record(position, local, remote);
            position += 1024;
        }
    }
    static uint64_t at(double second) { return static_cast<uint64_t>(second * 16000); }
};

// The utterance is credited by what each side did during its own span, against each side's own
// floor, however the sides behaved after it and whichever chunk came last.
TEST(SpeechActivity, CreditsTheSideThatCarriedSpeechOverTheUtterancesSpan) {
    const auto quiet = roomNoise();
    const std::vector<int16_t> silent(1024, 0);
    const auto speech = tone(0.2);
    const auto loudRoom = tone(0.002);  // a fan: steady, so it is the floor, not speech

    struct Case {
        const char* name;
        std::function<void(Timeline&)> play;
        double from, to;
        AudioStreamKind expected;
    };
    const std::vector<Case> cases{
        {"the other side speaks, then the room's noise is louder than their silence",
         [&](Timeline& t) {
             t.add(quiet, silent, 2);
             t.add(quiet, speech, 3);
             t.add(quiet, silent, 2);  // the result arrives in here
         },
         2, 5, AudioStreamKind::remote},
        {"the user speaks over a silent meeting",
         [&](Timeline& t) {
             t.add(quiet, silent, 2);
             t.add(speech, silent, 3);
         },
         2, 5, AudioStreamKind::local},
        {"the other side spoke before, the user speaks in the span",
         [&](Timeline& t) {
             t.add(quiet, speech, 3);
             t.add(speech, silent, 3);
         },
         3, 6, AudioStreamKind::local},
        {"a steady fan on the microphone is no speech",
         [&](Timeline& t) {
             t.add(loudRoom, silent, 3);
             t.add(loudRoom, speech, 3);
         },
         3, 6, AudioStreamKind::remote},
        {"nobody spoke: the user's", [&](Timeline& t) { t.add(quiet, silent, 4); }, 1, 3,
         AudioStreamKind::local},
    };
    for (const auto& c : cases) {
        Timeline timeline;
        c.play(timeline);
        const auto attribution =
            timeline.activity.attribute(Timeline::at(c.from), Timeline::at(c.to));
        EXPECT_EQ(attribution.side, c.expected) << c.name;
        EXPECT_EQ(attribution.remoteAudio.has_value(), c.expected == AudioStreamKind::remote)
            << c.name;
    }
}

TEST(SpeechActivity, HandsOnTheOtherSidesVoiceFromTheSpanAndForgetsTheDistantPast) {
    Timeline timeline;
    timeline.add(roomNoise(), std::vector<int16_t>(1024, 0), 2);
    timeline.add(roomNoise(), tone(0.2), 2);
    const auto span = timeline.activity.attribute(Timeline::at(2.5), Timeline::at(3.5));
    ASSERT_TRUE(span.remoteAudio);
    // The window the voice analysis reads, where their voice is loudest in the span.
    EXPECT_EQ(span.remoteAudio->floatChannelData->size(), SpeechActivity::voiceSampleFrames);
    // Frame 40,000 of the clock is sample 64 of a 1024-frame block.
    EXPECT_FLOAT_EQ(span.remoteAudio->floatChannelData->front(), tone(0.2)[64] / 32768.0F);

    // A voice that rises within the span is taken where it is loudest, not at the span's start.
    timeline.add(roomNoise(), tone(0.05), 1);
    timeline.add(roomNoise(), tone(0.4), 1);
    const auto rising = timeline.activity.attribute(Timeline::at(4), Timeline::at(6));
    ASSERT_TRUE(rising.remoteAudio);
    EXPECT_FLOAT_EQ(rising.remoteAudio->floatChannelData->front(), tone(0.4)[0] / 32768.0F);

    timeline.add(roomNoise(), std::vector<int16_t>(1024, 0), SpeechActivity::historySeconds);
    const auto forgotten = timeline.activity.attribute(Timeline::at(2.5), Timeline::at(3.5));
    EXPECT_EQ(forgotten.side, AudioStreamKind::local);
}

}  // namespace
}  // namespace velko
