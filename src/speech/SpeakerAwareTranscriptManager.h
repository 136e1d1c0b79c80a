#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "speech/ParticipantManager.h"
#include "speech/Speaker.h"
#include "speech/SpeakerDiarizationManager.h"

namespace velko {

// The running speaker-labelled transcript: at most 1000 final utterances, each crediting
// speaking time to its participant. Owns the diarization of the remote side and registers the
// voices it discovers.
//
// Threads: none of its own and no lock; the speech manager calls it on the main thread, and the
// callbacks run on the caller's thread.
class SpeakerAwareTranscriptManager {
public:
    static constexpr size_t maxSegments = 1000;

    SpeakerAwareTranscriptManager(ParticipantManager& participants, const Clock& clock);
    SpeakerAwareTranscriptManager(const SpeakerAwareTranscriptManager&) = delete;
    SpeakerAwareTranscriptManager& operator=(const SpeakerAwareTranscriptManager&) = delete;

    // Adds a final utterance; text that is only blanks and line ends adds nothing.
    void addTranscript(const std::string& text, const Speaker& speaker, float confidence);

    // Ends the call's record: no segment and no voice profile is left. Calls no callback.
    void clear();

    const std::vector<SpeakerTranscriptSegment>& transcriptSegments() const { return segments_; }
    ParticipantManager& participantManager() { return participants_; }
    SpeakerDiarizationManager& speakerDiarization() { return diarization_; }

    std::function<void(const std::vector<SpeakerTranscriptSegment>&)> onTranscriptUpdate;
    std::function<void(const SpeakerTranscriptSegment&)> onNewSegment;
    std::function<void(const std::string& participantId)> onNewParticipantDetected;

private:
    ParticipantManager& participants_;
    const Clock& clock_;
    SpeakerDiarizationManager diarization_;
    std::vector<SpeakerTranscriptSegment> segments_;
};

}  // namespace velko
