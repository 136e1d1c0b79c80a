/*
 * Delivers speaker segments through the callback the manager gave the speaker fake and checks that
 * each segment is stored under its speaker's name, sent as a batch prefixed with the speaker's
 * emoji and name, passed unchanged to onSpeakerTranscript, and published as the current
 * transcript.
 */
#include "SpeechManagerFixture.h"
#include "insight/InsightNotifications.h"
#include "platform/NotificationCenter.h"

namespace velko::test {
namespace {

using SpeechSpeakersTest = SpeechManagerTest;

TEST_F(SpeechSpeakersTest, SpeakerSegmentsAreLabelledStoredAndPublished) {
    auto& manager = listen();
    EXPECT_TRUE(log.contains(
        "🎯 [SPEECH DEBUG] Setting up single-recognizer speaker-aware speech recognition..."));
    EXPECT_TRUE(
        log.contains("✅ [SPEECH DEBUG] Single-recognizer speaker-aware processing started"));
    // listen must already have given the fake its newSegment callback, or nothing below can be
    // delivered.
    ASSERT_TRUE(speakers.newSegment);

    std::vector<std::string> heard;
    manager.onSpeakerTranscript = [&](const SpeakerTranscriptSegment& segment) {
        heard.push_back(segment.text);
    };
    const SpeakerTranscriptSegment segment{"the price is fine",
                                           Speaker::participant("participant_1", "Ana"),
                                           loop.clock().wallNow(), 0.9F};
    speakers.newSegment(segment);
    loop.runUntilIdle();

    // The displayed form is the emoji, the name, then the raw text.
    const std::string display = speakerEmoji(segment.speaker) + " Ana: the price is fine";
    EXPECT_TRUE(log.contains(
        "🎯 [SPEAKER-AWARE] Storing with identified speaker: 'Ana' (ID: participant_1)"));
    ASSERT_FALSE(memory.segments().empty());
    EXPECT_EQ(memory.segments().back().speaker, "Ana");
    EXPECT_EQ(batches.back(), display);
    EXPECT_EQ(heard, std::vector<std::string>{"the price is fine"});
    EXPECT_EQ(manager.currentTranscript().get(), display);

    // A remote speaker with no name is stored and shown as "Participant", with ID remote and the 👥
    // emoji.
    speakers.newSegment({"hello", Speaker::remote(), loop.clock().wallNow(), 0.9F});
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("Storing with identified speaker: 'Participant' (ID: remote)"));
    EXPECT_EQ(batches.back(), "👥 Participant: hello");
}

}  // namespace
}  // namespace velko::test
