#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "speech/PcmBuffer.h"
#include "speech/Speaker.h"

namespace velko {

// What the speech manager needs of speaker attribution: the speaker-aware transcript and the
// speaker names found in what was said.
class SpeakerTranscript {
public:
    virtual ~SpeakerTranscript() = default;

    // Adds a final utterance to the speaker-aware transcript. `remoteAudio` is the other side's
    // last speech while the other side was talking (the voice to tell who it was); without it
    // the utterance is the user's. Main thread.
    virtual void addSpeech(const std::string& text, float confidence,
                           const std::optional<PcmBuffer>& remoteAudio) = 0;
    // Receivers of every new segment and of the whole transcript after it, called on the thread
    // that adds the speech. Replace the previous ones.
    virtual void setSegmentHandlers(
        std::function<void(const SpeakerTranscriptSegment&)> onNewSegment,
        std::function<void(const std::vector<SpeakerTranscriptSegment>&)> onTranscriptUpdate) = 0;
    // The speaker of `text` from self-introductions and greetings, if any can be told. Any thread.
    virtual std::optional<std::string> extractSpeakerName(const std::string& text) = 0;
};

}  // namespace velko
