/*
 * Keeps the call's final utterances in order, each a trimmed segment stamped with the clock's wall
 * time, and tells both handlers after every addition. Voices that diarization discovers are
 * registered with the participant manager before this manager's own handler hears of them. clear()
 * drops the segments and the voice profiles but leaves the participant manager as it is.
 */
#include "speech/SpeakerAwareTranscriptManager.h"

#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

// Whose speaking time an utterance counts toward; the user's and unknown voices count nowhere.
std::optional<std::string> creditedParticipant(const Speaker& speaker) {
    switch (speaker.kind) {
        case Speaker::Kind::remote: return "remote";
        case Speaker::Kind::participant: return speaker.id;
        case Speaker::Kind::local:
        case Speaker::Kind::unknown: return std::nullopt;
    }
    // Reached only for a value outside the four kinds, which the switch covers.
    return std::nullopt;
}

// Dropped in one step so the vector is not shifted on every addition past the cap.
constexpr size_t kDroppedWhenFull = 250;

}  // namespace

SpeakerAwareTranscriptManager::SpeakerAwareTranscriptManager(ParticipantManager& participants,
                                                             const Clock& clock)
    : participants_(participants), clock_(clock), diarization_(clock) {
    diarization_.onNewParticipantDetected = [this](const std::string& id) {
        participants_.registerParticipant(id, std::nullopt);
        if (onNewParticipantDetected) onNewParticipantDetected(id);
        Log::line("🆕", "DIARIZATION", "New participant detected: " + id);
    };
    diarization_.onDebugInfo = [](const std::string& text) { Log::line("🔍", "DIARIZATION", text); };
    diarization_.onQualityWarning = [](const std::string& code, const std::string& message) {
        Log::line("⚠️", "DIARIZATION", code + ": " + message);
    };
}

void SpeakerAwareTranscriptManager::clear() {
    segments_.clear();
    diarization_.reset();
}

void SpeakerAwareTranscriptManager::addTranscript(const std::string& text, const Speaker& speaker,
                                                  float confidence) {
    const std::string trimmed = Text::trimmed(text);
    if (trimmed.empty()) return;
    const SpeakerTranscriptSegment segment{trimmed, speaker, clock_.wallNow(), confidence};

    if (const auto id = creditedParticipant(speaker)) {
        // Speaking time is 0.1 per character of the untrimmed text: 40 characters credit 4.0.
        participants_.updateSpeechTime(*id, static_cast<double>(Text::characterCount(text)) * 0.1);
    }
    // True only at 1000 segments, so at least 250 are there to erase; the oldest 250 go, 750
    // remain, and the count never exceeds 1000.
    if (segments_.size() > maxSegments - 1) {
        segments_.erase(segments_.begin(),
                        segments_.begin() + static_cast<std::ptrdiff_t>(kDroppedWhenFull));
    }
    segments_.push_back(segment);

    if (onNewSegment) onNewSegment(segment);
    if (onTranscriptUpdate) onTranscriptUpdate(segments_);
    Log::print(speakerEmoji(speaker) + " [" + speakerLabel(speaker) + "]: " + trimmed);
}

}  // namespace velko
