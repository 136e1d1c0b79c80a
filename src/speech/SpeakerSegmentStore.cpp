/*
 * Connects the speaker-aware transcript to memory and display: setupSpeakerAwareRecognition
 * installs this store's handlers on the transcript, after which each new segment passes through
 * storeSpeakerSegment. While coaching is enabled the segment's normalized text goes to the
 * conversation memory under its display label; every segment is then delivered and shown as one
 * labelled line, with onSpeakerTranscript called between the two.
 */
#include "speech/SpeakerSegmentStore.h"

#include "speech/SpeechLog.h"
#include "speech/TranscriptText.h"

namespace velko {

namespace {

// The speaker's id in the storing log line.
std::string speakerLogId(const Speaker& speaker) {
    // Participants log their own id; the user and the remote side use fixed words, and an unknown
    // speaker logs "none".
    switch (speaker.kind) {
        case Speaker::Kind::local: return "local";
        case Speaker::Kind::remote: return "remote";
        case Speaker::Kind::unknown: return "none";
        case Speaker::Kind::participant: return speaker.id;
    }
    return "none";
}

}  // namespace

SpeakerSegmentStore::SpeakerSegmentStore(Dependencies dependencies)
    : speakers_(dependencies.speakers),
      recognizer_(dependencies.recognizer),
      memory_(dependencies.memory),
      coaching_(dependencies.coaching),
      results_(dependencies.results) {}

// The standard recognition task is the only one that hears audio, so its final results are
// what the transcript attributes.
void SpeakerSegmentStore::setupSpeakerAwareRecognition() {
    logSpeechDebug("🎯", "Setting up single-recognizer speaker-aware speech recognition...");
    // Without a primary recognizer no handlers are installed, so any earlier ones stay in place.
    if (!recognizer_.primaryRecognizer()) {
        logSpeechDebug("❌", "No primary recognizer available for speaker-aware mode");
        return;
    }
    // Both handlers are wrapped by lifetime_'s guard, tying them to this store's Lifetime member.
    speakers_.setSegmentHandlers(
        lifetime_.guard(
            [this](const SpeakerTranscriptSegment& segment) { storeSpeakerSegment(segment); }),
        lifetime_.guard([this](const std::vector<SpeakerTranscriptSegment>& segments) {
            if (onConversationUpdate) onConversationUpdate(segments);
        }));
    logSpeechDebug("✅", "Single-recognizer speaker-aware processing started");
}

void SpeakerSegmentStore::storeSpeakerSegment(const SpeakerTranscriptSegment& segment) {
    const std::string display =
        speakerEmoji(segment.speaker) + " " + speakerLabel(segment.speaker) + ": " + segment.text;
    if (coaching_.isCoachingModeEnabled()) {
        // The memory stores the speaker under the name the transcript shows.
        const std::string name = speakerLabel(segment.speaker);
        Log::line("🎯", "SPEAKER-AWARE",
                  "Storing with identified speaker: '" + name +
                      "' (ID: " + speakerLogId(segment.speaker) + ")");
        // The memory gets the normalized text, while the display line keeps the text as
        // transcribed.
        memory_.storeConversationSegment(normalizeTranscript(segment.text), name,
                                         segment.timestamp);
    }
    results_.deliverLine(display);
    if (onSpeakerTranscript) onSpeakerTranscript(segment);
    results_.showTranscript(display);
}

}  // namespace velko
