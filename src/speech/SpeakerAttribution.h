#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "speech/ParticipantManager.h"
#include "speech/SpeakerAwareTranscriptManager.h"
#include "speech/SpeakerTranscript.h"

namespace velko {

// Who said what: final utterances go to the speaker-aware transcript as the user's, or, with the
// other side's audio, as the participant the diarization recognises in it (the remote side when
// it is not sure); speaker names come from self-introductions and greetings.
//
// Threads: addSpeech on the main thread; extractSpeakerName from any.
class SpeakerAttribution final : public SpeakerTranscript {
public:
    static constexpr float participantConfidence = 0.6F;

    SpeakerAttribution(ParticipantManager& participants, const Clock& clock);

    void addSpeech(const std::string& text, float confidence,
                   const std::optional<PcmBuffer>& remoteAudio) override;
    void setSegmentHandlers(std::function<void(const SpeakerTranscriptSegment&)> onNewSegment,
                            std::function<void(const std::vector<SpeakerTranscriptSegment>&)>
                                onTranscriptUpdate) override {
        transcript_.onNewSegment = std::move(onNewSegment);
        transcript_.onTranscriptUpdate = std::move(onTranscriptUpdate);
    }
    // The name introduced in `text`, else the last one known, else "Speaker".
    std::optional<std::string> extractSpeakerName(const std::string& text) override;

    // The user of the call has left: its transcript, its voices, the participants registered
    // since `callStart` and the names heard go with them. Main thread.
    void forgetCall(WallTime callStart);

    SpeakerAwareTranscriptManager& transcript() { return transcript_; }
    std::optional<std::string> currentSpeaker() const;
    std::optional<std::string> addressedPerson() const;

private:
    Speaker remoteSpeaker(const PcmBuffer& audio);

    SpeakerAwareTranscriptManager transcript_;
    mutable std::mutex mutex_;
    std::optional<std::string> currentSpeaker_;
    std::optional<std::string> addressedPerson_;
};

}  // namespace velko
