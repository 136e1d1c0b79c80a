#pragma once

#include <optional>
#include <string>

namespace velko {

// What the speech manager needs of speaker attribution: the speaker-aware transcript and the
// speaker names found in what was said.
class SpeakerTranscript {
public:
    virtual ~SpeakerTranscript() = default;

    // Adds a final utterance of the local speaker (the user) to the speaker-aware transcript.
    // Main thread.
    virtual void addLocalSpeech(const std::string& text, float confidence) = 0;
    // The speaker of `text` from self-introductions and greetings, if any can be told. Any thread.
    virtual std::optional<std::string> extractSpeakerName(const std::string& text) = 0;
};

}  // namespace velko
