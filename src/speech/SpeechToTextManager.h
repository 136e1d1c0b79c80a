#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/ErrorManager.h"
#include "insight/Coaching.h"
#include "model/TipDisplay.h"
#include "platform/BackgroundJobs.h"
#include "platform/Cancellation.h"
#include "platform/DelayedCalls.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/SerialQueue.h"
#include "platform/TaskPool.h"
#include "platform/audio/AudioSource.h"
#include "platform/speech/SpeechRecognizer.h"
#include "speech/AnalysisThrottle.h"
#include "speech/AudioLevelMeter.h"
#include "speech/CoachingAnalysis.h"
#include "speech/ConversationMemory.h"
#include "speech/QualityGate.h"
#include "speech/RecognitionFeed.h"
#include "speech/SpeakerTranscript.h"
#include "speech/TextBuffer.h"
#include "speech/TopicMentions.h"

namespace velko {

// Turns the call's audio into live transcript text. It keeps at most one recognition session
// running (one capture of the call's audio, mixed into one recognition task), filters the results
// through an adaptive quality gate, batches accepted text for the toolbar, watches for silence
// and pauses, restarts the session after recogniser errors, and, while coaching is on, stores each
// utterance in the conversation memory and starts pause coaching.
//
// Threads: every public operation runs on the main thread, and so do the callbacks and every
// change of the published state. The transcript buffer belongs to the "com.tavrin.speech" queue,
// the coaching buffer to "com.tavrin.speech.coaching"; the capture threads reach only the mixer,
// the level meter and the current task, each guarded. The manager waits for its worker jobs when
// it dies; the peers passed in must outlive it.
class SpeechToTextManager {
public:
    // What the audio capture of the current session achieved.
    enum class AudioInput { none, starting, meetingAudio, microphone, unavailable };

    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        SpeechRecognizerProvider& recognizers;
        AudioSourceFactory& audioSources;
        ErrorManager& errors;
        TipDisplay& tips;
        ConversationMemory& memory;
        SpeakerTranscript& speakers;
        CoachingAnalysis& coaching;
    };

    explicit SpeechToTextManager(Dependencies dependencies);
    ~SpeechToTextManager();
    SpeechToTextManager(const SpeechToTextManager&) = delete;
    SpeechToTextManager& operator=(const SpeechToTextManager&) = delete;

    // Listen: continuous mode with coaching. Throws SpeechToTextError when speech recognition is
    // not authorised or not available.
    void startContinuousMonitoring();
    // Stop: tears the session down, leaving the timers, the coaching mode and the buffers.
    void stopContinuousMonitoring();
    // Waits until the work handed to workers is done, or `deadline` on the main loop's clock;
    // answers whether it is done. Not on the main loop.
    bool waitForPendingWork(TimePoint deadline);
    // Pause and Resume, in continuous mode only.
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

    void enableContextFirstCoaching();
    void enableTopicAwareCoaching();
    void disableContextFirstCoaching();

    // The batch handler the application installs before the first Listen.
    void processTranscriptBatch(const std::string& batch);

    const Published<bool>& isRecognizing() const { return isRecognizing_; }
    const Published<std::string>& currentTranscript() const { return currentTranscript_; }
    const Published<bool>& isAvailable() const { return isAvailable_; }
    const Published<bool>& isCoachingActive() const { return isCoachingActive_; }
    const Published<bool>& isContinuousMode() const { return isContinuousMode_; }
    const Published<AudioInput>& audioInput() const { return audioInput_; }

    bool isCoachingModeEnabled() const { return flags_->coachingModeEnabled.load(); }
    bool isTopicExtractionEnabled() const { return flags_->topicExtractionEnabled.load(); }
    // Told of the topics found in stored text; logs them while topic-aware coaching is on. Any
    // thread.
    void handleTopicsExtracted(const std::vector<ExtractedTopic>& topics,
                               const std::vector<ExtractedEntity>& entities) const;
    const QualityGate& qualityGate() const { return qualityGate_; }

    // Receives each transcript batch, on the main thread.
    std::function<void(const std::string&)> onTranscriptBatch;
    // Receives each coaching batch, for display only: its utterances are in the memory already,
    // each once under the side that spoke it, so the batch is never stored.
    std::function<void(const std::string&)> onCoachingTranscript;
    // Receives the error that ended recognition or defeated its recovery.
    std::function<void(std::exception_ptr)> onError;
    // Every speaker-labelled utterance, and the whole speaker-aware transcript after it; on the
    // main thread.
    std::function<void(const SpeakerTranscriptSegment&)> onSpeakerTranscript;
    std::function<void(const std::vector<SpeakerTranscriptSegment>&)> onConversationUpdate;

private:
    // Shared with worker jobs and the capture threads, which may still be finishing when the
    // manager goes.
    struct Flags {
        std::atomic<bool> coachingModeEnabled{false};
        std::atomic<bool> topicExtractionEnabled{false};
    };

    struct Capture {
        std::shared_ptr<AudioSource> source;
        bool isMeeting = false;
        std::shared_ptr<AudioMixer> mixer;
    };

    // Frames of the feed's clock that a result's speech covers.
    struct HeardSpan {
        uint64_t from = 0;
        uint64_t to = 0;
    };

    // Recogniser choice and availability.
    const std::shared_ptr<SpeechRecognizer>& primaryRecognizer();
    void createRecognizer();
    void install(std::shared_ptr<SpeechRecognizer> recognizer);
    void updateAvailability();
    void requestAuthorization();
    void handleAuthorization(SpeechAuthorizationStatus status);
    void showWarningTip(std::string text);
    void checkForEnglish();
    void switchToEnglishRecognizer(std::shared_ptr<SpeechRecognizer> recognizer);
    void availabilityDidChange(bool available);
    // Reports a recogniser that cannot work for a reason it names (a missing or damaged speech
    // model); answers whether it did.
    bool reportUnusableRecognizer();

    // The session.
    void start(bool enableCoaching, bool isRestart);
    void restart();
    void setupRecognitionRequest();
    void startRecognitionTask();
    void clearRecognitionTask();
    void cleanupRecognitionState();
    void logCaptureStatus();

    // Speaker attribution.
    void setupSpeakerAwareRecognition();
    void storeSpeakerSegment(const SpeakerTranscriptSegment& segment);

    // Audio capture.
    void setupAudioEngine();
    void startCaptureJob();
    void startCaptures(const CancellationToken& token, const AudioSource::LossHandler& onLost);
    std::optional<Capture> startMeetingCapture(const CancellationToken& token,
                                               const AudioSource::LossHandler& onLost);
    std::optional<Capture> startMicrophoneCapture(const CancellationToken& token,
                                                  const AudioSource::LossHandler& onLost);
    std::shared_ptr<AudioMixer> startSource(AudioSource& source, const CancellationToken& token,
                                            const AudioSource::LossHandler& onLost);
    void captureStarted(const CancellationToken& token, Capture capture);
    void captureFailed(const CancellationToken& token, const std::string& description);
    void captureLost(const CancellationToken& token, const std::string& why);
    void scheduleReconnect();
    void stopCapture();
    void stopSourceLater(std::shared_ptr<AudioSource> source);
    void heardSpeech();

    // Results.
    void handleRecognitionResult(const std::optional<RecognitionResult>& result,
                                 const std::optional<RecognitionError>& error);
    void acceptText(const std::string& text, bool isFinal, HeardSpan span);
    HeardSpan spanOf(const RecognitionResult& result) const;
    // One utterance heard to its end (a final result, or the last text before a silence): to the
    // speaker-aware transcript under the side that spoke it, and on to coaching.
    void utteranceHeard(const std::string& text, float confidence, HeardSpan span);
    void sendTranscriptToConsolidation(const std::string& text);
    // The normalised text and the speaker named in it; none for blank text.
    std::optional<std::pair<std::string, std::optional<std::string>>> prepareSegment(
        const std::string& text);

    // Batching, silence and pauses.
    void appendToTranscriptBuffer(const std::string& text);
    bool shouldProcessBatch() const;
    void processBatch();
    void flushTranscriptBuffer();
    void handleSilenceDetected();
    void processLastPartial();
    void restartPauseDetection();

    // Recovery.
    void handleRecognitionError(const RecognitionError& error);
    void handleRecognitionTimeout();
    void scheduleRecognitionRetry(double delay, int attempt = 1);
    void retryRecognition(double delay, int attempt);
    void handleAudioInterruption();
    void handleAudioSystemError();
    void recoverAfter(double delay, const std::string& what);
    void handleGeneralError(const RecognitionError& error);
    void reportError(std::exception_ptr error);

    // Coaching.
    void appendToCoachingBuffer(const std::string& text);
    void processCoachingBatchForUI();
    void handleCoachingPause();
    std::string buildPauseContext();
    void performCoachingAnalysis(const std::string& context);

    // Runs `task` on the main loop unless the manager is gone by then. Any thread.
    void onMain(std::function<void()> task);
    // A callback for other threads (the recogniser's, the capture's): it hands its arguments to
    // `handler` on the main loop, unless the manager is gone by then. Made on the main thread.
    template <class... Args, class Handler>
    auto hopToMain(Handler handler) {
        return [&loop = loop_, handler = lifetime_.guard(std::move(handler))](Args... args) {
            loop.post([handler, args...]() mutable { handler(args...); });
        };
    }
    // Runs `job` on a worker; the manager waits for it when it dies.
    void runInBackground(std::function<void()> job);

    MainLoop& loop_;
    Clock& clock_;
    TaskPool& pool_;
    SpeechRecognizerProvider& recognizers_;
    AudioSourceFactory& audioSources_;
    ErrorManager& errors_;
    TipDisplay& tips_;
    ConversationMemory& memory_;
    SpeakerTranscript& speakers_;
    CoachingAnalysis& coaching_;
    // Before every member that hands out callbacks guarded by it.
    Lifetime lifetime_;

    Published<bool> isRecognizing_;
    Published<std::string> currentTranscript_;
    Published<bool> isAvailable_;
    Published<bool> isCoachingActive_;
    Published<bool> isContinuousMode_;
    Published<AudioInput> audioInput_;

    // Main thread.
    std::optional<std::shared_ptr<SpeechRecognizer>> primaryRecognizer_;
    std::shared_ptr<SpeechRecognizer> speechRecognizer_;
    std::shared_ptr<RecognitionTask> recognitionTask_;
    uint64_t recognitionTaskId_ = 0;  // 0 while there is no task
    uint64_t lastTaskId_ = 0;
    std::optional<Capture> capture_;
    CancellationSource captureCancellation_;
    // While the capture is lost and being reconnected: the attempts made since.
    std::optional<int> reconnectAttempts_;
    TimerHandle reconnectTimer_;
    QualityGate qualityGate_;
    std::string lastGoodPartial_;
    HeardSpan lastGoodSpan_;
    // The text of the current utterance that is already batched, so that its final result or
    // the silence after it does not batch it again.
    std::string batchedText_;
    uint64_t taskOrigin_ = 0;
    bool isPauseCoachingTriggered_ = false;
    const CoachingMode coachingMode_ = CoachingMode::fast;
    TimerHandle batchTimer_;
    TimerHandle silenceDetectionTimer_;
    TimerHandle pauseDetectionTimer_;
    TimerHandle pauseCoachingDebounceTimer_;
    TimerHandle englishAvailabilityTimer_;
    DelayedCalls delayed_;

    // Read from worker jobs and capture threads.
    const std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
    const std::shared_ptr<RecognitionFeed> feed_ = std::make_shared<RecognitionFeed>();
    const std::shared_ptr<AudioLevelMeter> levelMeter_;
    AnalysisThrottle throttle_;

    // Owned by processingQueue_.
    SerialQueue processingQueue_;
    TextBuffer transcriptBuffer_{"SPEECH BUFFER", "transcriptBuffer"};
    TimePoint lastBatchTime_;
    // Owned by coachingQueue_.
    SerialQueue coachingQueue_;
    TextBuffer coachingBuffer_{"COACHING BUFFER", "coachingBuffer"};
    TimePoint lastCoachingBatch_;

    BackgroundJobs jobs_;
};

}  // namespace velko
