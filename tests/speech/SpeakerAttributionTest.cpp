#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "platform/ManualMainLoop.h"
#include "speech/RecentRemoteAudio.h"
#include "speech/SpeakerAttribution.h"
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
    ~SpeakerAttributionTest() override { fs::remove_all(folder); }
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

TEST(RecentRemoteAudio, KeepsTheOtherSideOnlyWhileItIsTheLouder) {
    RecentRemoteAudio recent;
    EXPECT_FALSE(recent.buffer());
    recent.heard(AudioStreamKind::local, tone(0.0005));  // a quiet room
    recent.heard(AudioStreamKind::remote, tone(0.3));
    recent.heard(AudioStreamKind::local, tone(0.0005));
    ASSERT_TRUE(recent.buffer());
    EXPECT_EQ(recent.buffer()->floatChannelData->size(), 1024U);

    recent.heard(AudioStreamKind::local, tone(0.5));  // the user talks over them
    EXPECT_FALSE(recent.buffer());
    recent.heard(AudioStreamKind::remote, tone(0.1));  // quieter than the user: not theirs
    EXPECT_FALSE(recent.buffer());
}

}  // namespace
}  // namespace velko
