/*
 * Exercises SpeakerAwareTranscriptManager on top of a ParticipantManager, whose settings file
 * lives in a fresh temporary folder and which runs on a manual main loop's clock. The tests check
 * four behaviours: blank text is dropped silently; the segment list is cut back once it passes
 * 1000 entries; speaking time goes to remote and named participants; and voices found by the
 * manager's diarization are registered and announced.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/ManualMainLoop.h"
#include "speech/SpeakerAwareTranscriptManager.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

namespace fs = std::filesystem;

class SpeakerAwareTranscriptTest : public ::testing::Test {
protected:
    // The settings store writes on a thread of its own: done before its folder goes.
    ~SpeakerAwareTranscriptTest() override {
        defaults.flush();
        fs::remove_all(folder);
    }

    // mkdtemp fills in the trailing XXXXXX inside the buffer and creates that directory, so each
    // test gets its own folder.
    static fs::path makeFolder() {
        std::string pattern = (fs::temp_directory_path() / "velko-transcript-XXXXXX").string();
        return ::mkdtemp(pattern.data());
    }

    // Members are built in declaration order, and each one uses those above it. The folder
    // therefore exists before the settings file is opened in it, and the participants exist before
    // the transcript refers to them.
    fs::path folder = makeFolder();
    ManualMainLoop loop;
    UserDefaults defaults{folder / "settings.json", loop.clock()};
    ParticipantManager participants{defaults, loop.clock()};
    SpeakerAwareTranscriptManager transcript{participants, loop.clock()};
    test::LogCapture log;
};

// Text made only of spaces, tabs and line breaks is rejected before any callback runs, any segment
// is stored or any line is logged.
TEST_F(SpeakerAwareTranscriptTest, BlankTextAddsNothingAndCallsNothing) {
    int calls = 0;
    transcript.onNewSegment = [&](const SpeakerTranscriptSegment&) { ++calls; };
    transcript.onTranscriptUpdate = [&](const auto&) { ++calls; };
    transcript.addTranscript(" \n\t \r\n", Speaker::remote(), 0.9F);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(transcript.transcriptSegments().empty());
    EXPECT_TRUE(log.lines().empty());
}

// The 1001st segment triggers the trim. 1001 segments minus the oldest 250 leaves 751, running
// from "segment 251" to "segment 1001". The update callback already sees the trimmed size.
TEST_F(SpeakerAwareTranscriptTest, TheThousandAndFirstSegmentLeaves751StartingAt251) {
    size_t lastUpdateSize = 0;
    transcript.onTranscriptUpdate = [&](const auto& segments) { lastUpdateSize = segments.size(); };
    for (int i = 1; i <= 1000; ++i) {
        transcript.addTranscript("segment " + std::to_string(i), Speaker::local(), 1.0F);
    }
    EXPECT_EQ(transcript.transcriptSegments().size(), 1000U);

    transcript.addTranscript("segment 1001", Speaker::local(), 1.0F);
    const auto& segments = transcript.transcriptSegments();
    ASSERT_EQ(segments.size(), 751U);
    EXPECT_EQ(segments.front().text, "segment 251");
    EXPECT_EQ(segments.back().text, "segment 1001");
    EXPECT_EQ(lastUpdateSize, 751U);
}

// Speaking time is 0.1 per character of the text as passed in. "hello there" has 11 characters,
// giving 1.1; "  hi" counts its two leading spaces, giving 4 and so 0.4. The stored text is
// trimmed to "hi". Local and unknown speakers credit nobody.
TEST_F(SpeakerAwareTranscriptTest, SpeakingTimeGoesToRemoteAndParticipantsByUntrimmedLength) {
    participants.registerParticipant("remote", std::nullopt);
    participants.registerParticipant("participant_1", std::string("Ana"));

    SpeakerTranscriptSegment added;
    transcript.onNewSegment = [&](const SpeakerTranscriptSegment& segment) { added = segment; };
    transcript.addTranscript("hello there", Speaker::remote(), 0.8F);  // 11 characters
    transcript.addTranscript("  hi", Speaker::participant("participant_1", "Ana"), 0.7F);
    transcript.addTranscript("mine", Speaker::local(), 1.0F);
    transcript.addTranscript("who", Speaker::unknown(), 1.0F);

    EXPECT_DOUBLE_EQ(participants.participant("remote")->totalSpeechTime, 1.1);
    EXPECT_DOUBLE_EQ(participants.participant("participant_1")->totalSpeechTime, 0.4);
    EXPECT_EQ(participants.participants().size(), 2U) << "local and unknown register nobody";
    EXPECT_EQ(added.text, "who");
    EXPECT_EQ(transcript.transcriptSegments()[1].text, "hi");

    EXPECT_TRUE(log.contains("👥 [Participant]: hello there"));
    EXPECT_TRUE(log.contains("🎤 [You]: mine"));
    EXPECT_TRUE(log.contains("❓ [Unknown]: who"));
    EXPECT_TRUE(log.contains(" [Ana]: hi"));
}

// A square wave at 0.3 with a period of 80 samples is the first voice the diarization hears. It
// becomes participant_1 at confidence 1.00, is announced once and registered, and the
// new-participant line is logged twice.
TEST_F(SpeakerAwareTranscriptTest, VoicesTheDiarizationDiscoversAreRegistered) {
    std::vector<std::string> announced;
    transcript.onNewParticipantDetected = [&](const std::string& id) { announced.push_back(id); };

    std::vector<float> voice(1024);
    for (size_t i = 0; i < voice.size(); ++i) voice[i] = (i % 80 < 40) ? 0.3F : -0.3F;
    const auto identified = transcript.speakerDiarization().processAudio(PcmBuffer{16000, voice});

    EXPECT_EQ(identified.participantId, "participant_1");
    EXPECT_EQ(announced, std::vector<std::string>{"participant_1"});
    ASSERT_TRUE(participants.participant("participant_1").has_value());
    EXPECT_EQ(log.count("🆕 [DIARIZATION] New participant detected: participant_1"), 2U);
    EXPECT_TRUE(log.contains("🔍 [DIARIZATION] Identified: participant_1 (conf: 1.00"));
}

}  // namespace
}  // namespace velko
