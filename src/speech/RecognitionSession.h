#pragma once

#include <memory>

#include "platform/DelayedCalls.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/speech/SpeechRecognizer.h"
#include "speech/RecognitionFeed.h"
#include "speech/RecognitionResults.h"
#include "speech/RecognizerHost.h"
#include "speech/SpeakerSegmentStore.h"
#include "speech/SpeechAudioCapture.h"
#include "speech/SpeechCoachingHooks.h"

namespace velko {

// At most one recognition session: one capture of the call's audio, mixed into one recognition
// task whose results go to the transcript, with the batching and the coaching of the session on
// while it runs. Listen, Pause, Resume and Stop drive it.
//
// Threads: the main thread; the task's results hop to it.
class RecognitionSession {
public:
    struct Dependencies {
        MainLoop& loop;
        RecognizerHost& recognizer;
        SpeechAudioCapture& capture;
        RecognitionResults& results;
        SpeechCoachingHooks& coaching;
        SpeakerSegmentStore& speakerSegments;
        std::shared_ptr<RecognitionFeed> feed;
    };

    explicit RecognitionSession(Dependencies dependencies);
    ~RecognitionSession();
    RecognitionSession(const RecognitionSession&) = delete;
    RecognitionSession& operator=(const RecognitionSession&) = delete;

    // Listen: continuous mode with coaching. Throws SpeechToTextError when speech recognition is
    // not authorised or not available.
    void startContinuousMonitoring();
    // Stop: tears the session down, leaving the timers, the coaching mode and the buffers.
    void stopContinuousMonitoring();
    // Pause and Resume, in continuous mode only. A Resume that cannot start recognition again
    // stops it.
    void pauseContinuousMode();
    void resumeContinuousMode();
    // Starts a session unless one runs. Throws SpeechToTextError.
    void startRecognition(bool enableCoaching);
    // Ends the session for good: coaching off, every timer cancelled, the buffer flushed.
    void stopRecognition();
    // The user who spoke has left: the session ends as with Stop, coaching goes off, every timer
    // is cancelled, and what is buffered or half heard is dropped, not handed on; the current
    // transcript becomes empty.
    void stopAndDiscard();
    // Replaces the session of a user who has not stopped; keeps the coaching mode. Throws
    // SpeechToTextError, and tells the user nothing: that is the recovery's to do.
    void restart();
    // Lets go of the task and the capture.
    void cleanupRecognitionState();
    // The recogniser in use stopped being available.
    void recognizerLost();
    // Makes `recognizer` the one in use, carrying a running session over to it.
    void switchRecognizer(std::shared_ptr<SpeechRecognizer> recognizer);

    const Published<bool>& isRecognizing() const { return isRecognizing_; }
    // Paused by the user: only Resume (or Listen after Stop) starts the session again.
    bool isPaused() const { return isPaused_; }
    const Published<bool>& isContinuousMode() const { return isContinuousMode_; }

private:
    // Listen starts a session; Resume and the recovery replace the one there is.
    enum class Start { listen, resume, recovery };
    void start(bool enableCoaching, Start kind);
    void enableCoaching();
    void setupRecognitionRequest();
    void startRecognitionTask();
    void clearRecognitionTask();
    void logCaptureStatus();

    MainLoop& loop_;
    RecognizerHost& recognizer_;
    SpeechAudioCapture& capture_;
    RecognitionResults& results_;
    SpeechCoachingHooks& coaching_;
    SpeakerSegmentStore& speakerSegments_;
    const std::shared_ptr<RecognitionFeed> feed_;
    // Before every member that hands out callbacks guarded by it.
    Lifetime lifetime_;

    Published<bool> isRecognizing_;
    Published<bool> isContinuousMode_;
    std::shared_ptr<RecognitionTask> recognitionTask_;
    uint64_t recognitionTaskId_ = 0;  // 0 while there is no task
    uint64_t lastTaskId_ = 0;
    bool isPaused_ = false;
    DelayedCalls delayed_;
};

}  // namespace velko
