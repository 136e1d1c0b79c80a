#pragma once

#include <functional>
#include <vector>

#include "platform/Lifetime.h"
#include "speech/ConversationMemory.h"
#include "speech/RecognitionResults.h"
#include "speech/RecognizerHost.h"
#include "speech/SpeakerTranscript.h"
#include "speech/SpeechCoachingHooks.h"

namespace velko {

// The speaker-aware transcript's segments: each labelled utterance is stored in the memory under
// the name the transcript shows while coaching is on, and shown as the current line.
//
// Threads: the main thread.
class SpeakerSegmentStore {
public:
    struct Dependencies {
        SpeakerTranscript& speakers;
        RecognizerHost& recognizer;
        ConversationMemory& memory;
        SpeechCoachingHooks& coaching;
        RecognitionResults& results;
    };

    explicit SpeakerSegmentStore(Dependencies dependencies);
    SpeakerSegmentStore(const SpeakerSegmentStore&) = delete;
    SpeakerSegmentStore& operator=(const SpeakerSegmentStore&) = delete;

    // Has the speaker-aware transcript report its segments here, for the session starting.
    void setupSpeakerAwareRecognition();

    // Every speaker-labelled utterance, and the whole speaker-aware transcript after it; on the
    // main thread.
    std::function<void(const SpeakerTranscriptSegment&)> onSpeakerTranscript;
    std::function<void(const std::vector<SpeakerTranscriptSegment>&)> onConversationUpdate;

private:
    void storeSpeakerSegment(const SpeakerTranscriptSegment& segment);

    SpeakerTranscript& speakers_;
    RecognizerHost& recognizer_;
    ConversationMemory& memory_;
    SpeechCoachingHooks& coaching_;
    RecognitionResults& results_;
    Lifetime lifetime_;
};

}  // namespace velko
