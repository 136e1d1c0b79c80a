#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Published.h"
#include "speech/RecognitionRecovery.h"
#include "speech/RecognitionResults.h"
#include "speech/RecognitionSession.h"
#include "speech/RecognizerHost.h"
#include "speech/SpeakerSegmentStore.h"
#include "speech/SpeechAudioCapture.h"
#include "speech/SpeechCoachingHooks.h"

namespace velko {

// Turns the call's audio into live transcript text: the one entry point the toolbar, the
// application and the status relay use. It holds no state of its own; each job is an object the
// composition root builds and wires: the recogniser (RecognizerHost), the session's audio
// (SpeechAudioCapture), the results, quality gate and batching (RecognitionResults), the coaching
// hooks (SpeechCoachingHooks), the speaker-labelled storage (SpeakerSegmentStore), the session
// (RecognitionSession) and its recovery after errors (RecognitionRecovery).
//
// Threads: every public operation runs on the main thread, and so do the callbacks and every
// change of the published state. The parts must outlive the manager.
class SpeechToTextManager {
public:
    using AudioInput = SpeechAudioCapture::AudioInput;

    struct Parts {
        RecognizerHost& recognizer;
        SpeechAudioCapture& capture;
        RecognitionResults& results;
        SpeechCoachingHooks& coaching;
        SpeakerSegmentStore& speakerSegments;
        RecognitionSession& session;
        RecognitionRecovery& recovery;
    };

    explicit SpeechToTextManager(Parts parts);
    SpeechToTextManager(const SpeechToTextManager&) = delete;
    SpeechToTextManager& operator=(const SpeechToTextManager&) = delete;

    // Listen: continuous mode with coaching. Throws SpeechToTextError when speech recognition is
    // not authorised or not available.
    void startContinuousMonitoring() { parts_.session.startContinuousMonitoring(); }
    // Stop: tears the session down, leaving the timers, the coaching mode and the buffers.
    void stopContinuousMonitoring() { parts_.session.stopContinuousMonitoring(); }
    // Waits until the work handed to workers is done, or `deadline` on the main loop's clock;
    // answers whether it is done. Not on the main loop.
    bool waitForPendingWork(TimePoint deadline) const;
    // Pause and Resume, in continuous mode only. A Resume that cannot start recognition again
    // stops it.
    void pauseContinuousMode() { parts_.session.pauseContinuousMode(); }
    void resumeContinuousMode() { parts_.session.resumeContinuousMode(); }
    // Starts a session unless one runs. Throws SpeechToTextError.
    void startRecognition(bool enableCoaching) { parts_.session.startRecognition(enableCoaching); }
    // Ends the session for good: coaching off, every timer cancelled, the buffer flushed.
    void stopRecognition() { parts_.session.stopRecognition(); }
    // The user who spoke has left: the session ends as with Stop, coaching goes off, every timer
    // is cancelled, and what is buffered or half heard is dropped, not handed on; the current
    // transcript becomes empty.
    void stopAndDiscard() { parts_.session.stopAndDiscard(); }

    void enableContextFirstCoaching() { parts_.coaching.enableContextFirstCoaching(); }
    void enableTopicAwareCoaching() { parts_.coaching.enableTopicAwareCoaching(); }
    void disableContextFirstCoaching() { parts_.coaching.disableContextFirstCoaching(); }

    // The batch handler the application installs before the first Listen.
    void processTranscriptBatch(const std::string& batch) {
        parts_.results.processTranscriptBatch(batch);
    }

    const Published<bool>& isRecognizing() const { return parts_.session.isRecognizing(); }
    const Published<std::string>& currentTranscript() const {
        return parts_.results.currentTranscript();
    }
    const Published<bool>& isAvailable() const { return parts_.recognizer.isAvailable(); }
    const Published<bool>& isCoachingActive() const { return parts_.coaching.isCoachingActive(); }
    const Published<bool>& isContinuousMode() const { return parts_.session.isContinuousMode(); }
    const Published<AudioInput>& audioInput() const { return parts_.capture.audioInput(); }

    bool isCoachingModeEnabled() const { return parts_.coaching.isCoachingModeEnabled(); }
    bool isTopicExtractionEnabled() const { return parts_.coaching.isTopicExtractionEnabled(); }
    // Told of the topics found in stored text; logs them while topic-aware coaching is on. Any
    // thread.
    void handleTopicsExtracted(const std::vector<ExtractedTopic>& topics,
                               const std::vector<ExtractedEntity>& entities) const {
        parts_.coaching.handleTopicsExtracted(topics, entities);
    }
    const QualityGate& qualityGate() const { return parts_.results.qualityGate(); }

private:
    Parts parts_;

public:
    // The parts' callbacks, each with one owner, set before the first Listen.
    // Receives each transcript batch, on the main thread (the composition root sets it).
    std::function<void(const std::string&)>& onTranscriptBatch;
    // Receives each coaching batch, for display only; nothing sets it.
    std::function<void(const std::string&)>& onCoachingTranscript;
    // Receives the error that ended recognition or defeated its recovery; nothing sets it.
    std::function<void(std::exception_ptr)>& onError;
    // Every speaker-labelled utterance, and the whole speaker-aware transcript after it; nothing
    // sets either.
    std::function<void(const SpeakerTranscriptSegment&)>& onSpeakerTranscript;
    std::function<void(const std::vector<SpeakerTranscriptSegment>&)>& onConversationUpdate;
};

}  // namespace velko
