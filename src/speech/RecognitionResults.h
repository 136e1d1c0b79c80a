#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/BackgroundJobs.h"
#include "platform/DelayedCalls.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/SerialQueue.h"
#include "platform/SlidingTimer.h"
#include "platform/TaskPool.h"
#include "platform/speech/SpeechRecognizer.h"
#include "speech/ConversationMemory.h"
#include "speech/QualityGate.h"
#include "speech/RecognitionFeed.h"
#include "speech/SpeakerTranscript.h"
#include "speech/SpeechCoachingHooks.h"
#include "speech/TextBuffer.h"

namespace velko {

// What the recogniser hears, made into transcript: each result passes the adaptive quality gate
// or is dropped, the current text is published, each utterance heard to its end goes to the
// speaker-aware transcript under the side that spoke it and on to coaching, and accepted text is
// batched for the toolbar. A silence ends the utterance in progress, even one the recogniser
// never finished.
//
// Threads: public operations on the main thread. The transcript buffer belongs to the
// "com.tavrin.speech" queue; the object waits for its worker jobs when it dies.
class RecognitionResults {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        ConversationMemory& memory;
        SpeakerTranscript& speakers;
        SpeechCoachingHooks& coaching;
        std::shared_ptr<RecognitionFeed> feed;
        // Main thread, all three.
        std::function<bool()> isContinuousMode;
        std::function<void()> stopRecognition;
        std::function<void(const RecognitionError&)> recognitionFailed;
    };

    explicit RecognitionResults(Dependencies dependencies);
    ~RecognitionResults();
    RecognitionResults(const RecognitionResults&) = delete;
    RecognitionResults& operator=(const RecognitionResults&) = delete;

    void handleRecognitionResult(const std::optional<RecognitionResult>& result,
                                 const std::optional<RecognitionError>& error);
    // A new recognition task hears audio from frame `origin` of the feed on.
    void beginTask(uint64_t origin);
    // Batches while the session runs: text that cannot leave at once leaves at the next tick.
    void startBatching();
    // The session ended: the timers stop and what is buffered is handed on.
    void stopBatching();
    // The text heard last before an error reaches the transcript.
    void processLastPartialBeforeError();
    // The user who spoke has left: what is buffered or half heard is dropped, the current
    // transcript becomes empty and the quality gate starts over, as at a launch.
    void discard();
    // The batch handler the application installs before the first Listen.
    void processTranscriptBatch(const std::string& batch);
    // A speaker-labelled line, to the batch handler now.
    void deliverLine(const std::string& line);
    // Publishes `text` as the current transcript, through the loop even from the main thread.
    void showTranscript(const std::string& text);
    SpeechCoachingHooks::HeardSoFar heardSoFar();
    bool waitForPendingWork(TimePoint deadline) const;

    const Published<std::string>& currentTranscript() const { return currentTranscript_; }
    const QualityGate& qualityGate() const { return heard_.qualityGate; }

    // Receives each transcript batch, on the main thread.
    std::function<void(const std::string&)> onTranscriptBatch;

private:
    // Frames of the feed's clock that a result's speech covers.
    struct HeardSpan {
        uint64_t from = 0;
        uint64_t to = 0;
    };
    // What the speech of the signed-in user's calls leaves here (main thread), dropped as one
    // when they leave.
    struct Heard {
        explicit Heard(const Clock& clock) : qualityGate(clock) {}
        // Its thresholds follow how well the voices of the call are recognised.
        QualityGate qualityGate;
        std::string lastGoodPartial;
        HeardSpan lastGoodSpan;
        // The text of the current utterance that is already batched, so that its final result or
        // the silence after it does not batch it again.
        std::string batchedText;
    };

    void acceptText(const std::string& text, bool isFinal, HeardSpan span);
    HeardSpan spanOf(const RecognitionResult& result) const;
    // One utterance heard to its end (a final result, or the last text before a silence): to the
    // speaker-aware transcript under the side that spoke it, and on to coaching.
    void utteranceHeard(const std::string& text, float confidence, HeardSpan span);
    void appendToTranscriptBuffer(const std::string& text);
    bool shouldProcessBatch() const;
    void processBatch();
    void tickWhileBuffered();
    void flushTranscriptBuffer();
    void handleSilenceDetected();
    void processLastPartial();
    void onMain(std::function<void()> task);

    MainLoop& loop_;
    Clock& clock_;
    TaskPool& pool_;
    ConversationMemory& memory_;
    SpeakerTranscript& speakers_;
    SpeechCoachingHooks& coaching_;
    const std::shared_ptr<RecognitionFeed> feed_;
    std::function<bool()> isContinuousMode_;
    std::function<void()> stopRecognition_;
    std::function<void(const RecognitionError&)> recognitionFailed_;
    // Before every member that hands out callbacks guarded by it.
    Lifetime lifetime_;

    Published<std::string> currentTranscript_;
    // Main thread.
    Heard heard_;
    uint64_t taskOrigin_ = 0;
    bool batching_ = false;
    // Runs only while text waits in the buffer.
    TimerHandle batchTimer_;
    // Pushed back by every text accepted: it fires once the texts stop.
    SlidingTimer silenceDetectionTimer_;
    DelayedCalls delayed_;

    // Owned by processingQueue_.
    SerialQueue processingQueue_;
    TextBuffer transcriptBuffer_{"SPEECH BUFFER", "transcriptBuffer"};
    TimePoint lastBatchTime_;

    BackgroundJobs jobs_;
};

}  // namespace velko
