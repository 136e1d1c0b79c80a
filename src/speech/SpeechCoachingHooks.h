#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "insight/Coaching.h"
#include "platform/BackgroundJobs.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/SerialQueue.h"
#include "platform/SlidingTimer.h"
#include "platform/TaskPool.h"
#include "speech/AnalysisThrottle.h"
#include "speech/CoachingAnalysis.h"
#include "speech/ConversationMemory.h"
#include "speech/SpeakerTranscript.h"
#include "speech/TextBuffer.h"
#include "speech/TopicMentions.h"

namespace velko {

// The speech manager's coaching: while it is on, the memory analyses the conversation, each
// utterance heard to its end goes to topic extraction and to the coaching batch shown in the
// interface, and a pause in the speech starts coaching analysis of what was heard.
//
// Threads: public operations on the main thread, except the flags, which any thread may read.
// The coaching buffer belongs to the "com.tavrin.speech.coaching" queue; the object waits for
// its worker jobs when it dies.
class SpeechCoachingHooks {
public:
    // What a pause's coaching is given besides the coaching buffer: the transcript batched and
    // not yet handed on, and the partial text heard last.
    struct HeardSoFar {
        std::string buffered;
        std::string lastPartial;
    };

    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        ConversationMemory& memory;
        SpeakerTranscript& speakers;
        CoachingAnalysis& coaching;
        // Main thread.
        std::function<HeardSoFar()> heardSoFar;
    };

    explicit SpeechCoachingHooks(Dependencies dependencies);
    ~SpeechCoachingHooks();
    SpeechCoachingHooks(const SpeechCoachingHooks&) = delete;
    SpeechCoachingHooks& operator=(const SpeechCoachingHooks&) = delete;

    void enableContextFirstCoaching();
    void enableTopicAwareCoaching();
    void disableContextFirstCoaching();

    bool isCoachingModeEnabled() const { return flags_->coachingModeEnabled.load(); }
    bool isTopicExtractionEnabled() const { return flags_->topicExtractionEnabled.load(); }
    // The coaching mode for other threads; it stays valid after this object is gone.
    std::function<bool()> coachingModeFlag() const;
    // Logs the topics found in stored text while topic-aware coaching is on. Any thread.
    void handleTopicsExtracted(const std::vector<ExtractedTopic>& topics,
                               const std::vector<ExtractedEntity>& entities) const;
    const Published<bool>& isCoachingActive() const { return isCoachingActive_; }

    // One utterance heard to its end: on to topic extraction and the coaching batch.
    void sendTranscriptToConsolidation(const std::string& text);
    // Speech was heard: the pause that starts coaching is counted from now.
    void heardSpeech();
    // For the capture threads, called for each chunk of speech they hear: the pause is counted
    // from the last one. Only a chunk that finds no pause awaited wakes the main thread (to
    // heardSpeech); while one is awaited, a chunk only moves it on, where every chunk used to
    // wake the main thread some ten times a second while anyone spoke. Any thread; it stays
    // valid after this object is gone.
    std::function<void()> speechHeardSignal();
    // The session ended: no pause is awaited any more.
    void stopPauseDetection();
    // Drops what the coaching buffer holds.
    void discardBuffer();
    bool waitForPendingWork(TimePoint deadline) const;

    // Receives each coaching batch, for display only: its utterances are in the memory already,
    // each once under the side that spoke it, so the batch is never stored.
    std::function<void(const std::string&)> onCoachingTranscript;

private:
    // Shared with worker jobs and the capture threads, which may still be finishing when the
    // object goes.
    struct Flags {
        std::atomic<bool> coachingModeEnabled{false};
        std::atomic<bool> topicExtractionEnabled{false};
        // When the capture threads heard speech last, and whether the main thread awaits the
        // pause after it (its timer runs), so that their further chunks need not tell it.
        std::atomic<TimePoint> lastSpeech{TimePoint::min()};
        std::atomic<bool> pauseAwaited{false};
    };

    // The normalised text and the speaker named in it; none for blank text.
    std::optional<std::pair<std::string, std::optional<std::string>>> prepareSegment(
        const std::string& text);
    void appendToCoachingBuffer(const std::string& text);
    void processCoachingBatchForUI();
    void restartPauseDetection();
    void pauseDetectionDue();
    void handleCoachingPause();
    std::string buildPauseContext();
    void performCoachingAnalysis(const std::string& context);
    void onMain(std::function<void()> task);

    MainLoop& loop_;
    Clock& clock_;
    TaskPool& pool_;
    ConversationMemory& memory_;
    SpeakerTranscript& speakers_;
    CoachingAnalysis& coaching_;
    std::function<HeardSoFar()> heardSoFar_;
    Lifetime lifetime_;

    Published<bool> isCoachingActive_;
    const std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
    const CoachingMode coachingMode_ = CoachingMode::fast;
    // Main thread.
    bool isPauseCoachingTriggered_ = false;
    // Pushed back by every chunk of speech: it fires once the speech pauses.
    SlidingTimer pauseDetectionTimer_;
    TimerHandle pauseCoachingDebounceTimer_;
    // Read by the analysis jobs.
    AnalysisThrottle throttle_;

    // Owned by coachingQueue_.
    SerialQueue coachingQueue_;
    TextBuffer coachingBuffer_{"COACHING BUFFER", "coachingBuffer"};
    TimePoint lastCoachingBatch_;

    BackgroundJobs jobs_;
};

}  // namespace velko
