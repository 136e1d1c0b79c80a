/*
 * Provides the fixture the speech tests share: recording fakes for the tip display, conversation
 * memory, speaker transcript and coaching analysis, the set of peers the manager needs, the
 * manager's parts wired to each other, and a test base that builds the manager over a manual main
 * loop and a scripted English recognizer. Tests call listen() to start continuous monitoring and
 * run every posted step, then deliver partial and final results or errors through the latest
 * scripted task and advance the virtual clock to reach timers. Each fake guards its records with
 * one mutex and hands out copies, so a test can read them while other threads add to them.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ErrorManager.h"
#include "platform/ManualMainLoop.h"
#include "platform/TaskPool.h"
#include "platform/audio/TestAudioSource.h"
#include "platform/speech/ScriptedSpeechRecognizer.h"
#include "speech/SpeechToTextManager.h"
#include "support/LogCapture.h"

namespace velko::test {

// Keeps every tip shown, in order, so tests can check what the user was told.
class RecordingTipDisplay final : public TipDisplay {
public:
    void displayTip(const TipModel& tip) override { tips.push_back(tip); }
    std::vector<TipModel> tips;
};

// Records what the manager asks of the memory (segments, queries, analysis starts and stops)
// instead of keeping a real memory.
class FakeConversationMemory final : public ConversationMemory {
public:
    struct Segment {
        std::string text;
        std::optional<std::string> speaker;
        WallTime timestamp;
    };

    void storeConversationSegment(const std::string& text,
                                  const std::optional<std::string>& speaker,
                                  WallTime timestamp) override {
        std::lock_guard lock(mutex_);
        segments_.push_back({text, speaker, timestamp});
    }
    void startContextualAnalysis() override { count(analysisStarts_); }
    void stopContextualAnalysis() override { count(analysisStops_); }
    void queryRelevantSegments(const std::string& query, int limit) override {
        std::lock_guard lock(mutex_);
        // Each query is kept as query and limit joined by a bar: "price" with limit 5 is stored as
        // "price|5".
        queries_.push_back(query + "|" + std::to_string(limit));
    }

    std::vector<Segment> segments() const { return locked(segments_); }
    std::vector<std::string> queries() const { return locked(queries_); }
    int analysisStarts() const { return locked(analysisStarts_); }
    int analysisStops() const { return locked(analysisStops_); }

private:
    void count(int& counter) {
        std::lock_guard lock(mutex_);
        ++counter;
    }
    // Copies the value while holding the lock, so a caller never reads a vector at the moment
    // another thread appends to it.
    template <class T>
    T locked(const T& value) const {
        std::lock_guard lock(mutex_);
        return value;
    }

    mutable std::mutex mutex_;
    std::vector<Segment> segments_;
    std::vector<std::string> queries_;
    int analysisStarts_ = 0;
    int analysisStops_ = 0;
};

// Splits added speech by whether remote audio came with it: the other side's utterances by text,
// the user's with their confidence.
class FakeSpeakerTranscript final : public SpeakerTranscript {
public:
    // Records the speech and, when `emitsSegments`, hands it on as a new segment as the real
    // transcript does (which also sends its labelled line to the batch handler).
    void addSpeech(const std::string& text, float confidence,
                   const std::optional<PcmBuffer>& remoteAudio) override {
        // The handler is copied under the lock and called after the lock is released, so a handler
        // that calls back into the fake does not block on the fake's own lock.
        std::function<void(const SpeakerTranscriptSegment&)> handler;
        {
            std::lock_guard lock(mutex_);
            if (remoteAudio) {
                remoteSpeech_.push_back(text);
            } else {
                localSpeech_.emplace_back(text, confidence);
            }
            if (emitsSegments) handler = newSegment;
        }
        if (handler) {
            // The segment carries a default WallTime and the confidence passed in; remote audio
            // makes the speaker the remote one.
            handler(
                {text, remoteAudio ? Speaker::remote() : Speaker::local(), WallTime{}, confidence});
        }
    }
    // Ignores its argument and returns whatever setSpeakerName last set, empty until then.
    std::optional<std::string> extractSpeakerName(const std::string&) override {
        std::lock_guard lock(mutex_);
        return speakerName_;
    }
    void setSegmentHandlers(std::function<void(const SpeakerTranscriptSegment&)> onNewSegment,
                            std::function<void(const std::vector<SpeakerTranscriptSegment>&)>
                                onTranscriptUpdate) override {
        std::lock_guard lock(mutex_);
        newSegment = std::move(onNewSegment);
        transcriptUpdate = std::move(onTranscriptUpdate);
    }
    // Off by default, so speech reaches newSegment only in tests that set it before the speech
    // arrives.
    bool emitsSegments = false;
    // What the manager installed; the tests call them as the real transcript would.
    std::function<void(const SpeakerTranscriptSegment&)> newSegment;
    std::function<void(const std::vector<SpeakerTranscriptSegment>&)> transcriptUpdate;

    void setSpeakerName(std::optional<std::string> name) {
        std::lock_guard lock(mutex_);
        speakerName_ = std::move(name);
    }
    std::vector<std::pair<std::string, float>> localSpeech() const {
        std::lock_guard lock(mutex_);
        return localSpeech_;
    }
    // Utterances added with the other side's audio.
    std::vector<std::string> remoteSpeech() const {
        std::lock_guard lock(mutex_);
        return remoteSpeech_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, float>> localSpeech_;
    std::vector<std::string> remoteSpeech_;
    std::optional<std::string> speakerName_;
};

// Records each call as a string so tests can compare them: analyses as the mode name, a colon and
// the context.
class FakeCoachingAnalysis final : public CoachingAnalysis {
public:
    void scheduleTopicExtraction(const std::string& text,
                                 const std::optional<std::string>&) override {
        std::lock_guard lock(mutex_);
        topicTexts_.push_back(text);
    }
    void analyze(CoachingMode mode, const std::string& context) override {
        std::lock_guard lock(mutex_);
        analyses_.push_back(std::string(coachingModeName(mode)) + ": " + context);
        // The call is recorded before the throw, so a failed analysis still shows in analyses();
        // the lock_guard releases the mutex as the exception leaves.
        if (failure_) throw std::runtime_error(*failure_);
    }
    void generatePauseBasedCoaching(const std::string& context) override {
        std::lock_guard lock(mutex_);
        pauseCoachings_.push_back(context);
    }

    // Passing std::nullopt lets later analyses succeed again.
    void failAnalysesWith(std::optional<std::string> failure) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    std::vector<std::string> topicTexts() const { return locked(topicTexts_); }
    std::vector<std::string> analyses() const { return locked(analyses_); }
    std::vector<std::string> pauseCoachings() const { return locked(pauseCoachings_); }

private:
    template <class T>
    T locked(const T& value) const {
        std::lock_guard lock(mutex_);
        return value;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> topicTexts_;
    std::vector<std::string> analyses_;
    std::vector<std::string> pauseCoachings_;
    std::optional<std::string> failure_;
};

// The peers of the speech manager: the platform's and the services' it calls.
struct SpeechManagerPeers {
    // All members are references, so every peer must outlive the parts and the manager built from
    // them; the fixture declares its peers before the manager for this reason.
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

// The speech manager's parts, wired as the composition root wires them.
struct SpeechManagerParts {
    // Direct references go only to parts built earlier; a part declared later is reached through a
    // lambda capturing this, so none of these lambdas may run before the constructor finishes,
    // since each names a part not yet built when the receiving part is made.
    explicit SpeechManagerParts(SpeechManagerPeers peers)
        : coachingHooks({peers.loop, peers.pool, peers.memory, peers.speakers, peers.coaching,
                         [this] { return results.heardSoFar(); }}),
          recognizerHost({peers.loop, peers.recognizers, peers.errors, peers.tips,
                          [this] { session.recognizerLost(); },
                          [this](std::shared_ptr<SpeechRecognizer> english) {
                              session.switchRecognizer(std::move(english));
                          }}),
          capture({peers.loop, peers.pool, peers.audioSources, peers.errors, feed,
                   coachingHooks.coachingModeFlag(), coachingHooks.speechHeardSignal(),
                   [this] { return session.isRecognizing().get(); }}),
          results(
              {peers.loop, peers.pool, peers.memory, peers.speakers, coachingHooks, feed,
               [this] { return session.isContinuousMode().get(); },
               [this] { session.stopRecognition(); },
               [this](const RecognitionError& error) { recovery.handleRecognitionError(error); }}),
          speakerSegments({peers.speakers, recognizerHost, peers.memory, coachingHooks, results}),
          session(
              {peers.loop, recognizerHost, capture, results, coachingHooks, speakerSegments, feed}),
          recovery({peers.loop, session, results, recognizerHost}) {}

    SpeechToTextManager::Parts parts() {
        return {recognizerHost,  capture, results, coachingHooks,
                speakerSegments, session, recovery};
    }

    // Declared first, so the shared feed exists before capture, results and session receive it.
    const std::shared_ptr<RecognitionFeed> feed = std::make_shared<RecognitionFeed>();
    SpeechCoachingHooks coachingHooks;
    RecognizerHost recognizerHost;
    SpeechAudioCapture capture;
    RecognitionResults results;
    SpeakerSegmentStore speakerSegments;
    RecognitionSession session;
    RecognitionRecovery recovery;
};

// The front over parts it owns, for tests that use the manager whole.
class AssembledSpeechManager : public SpeechManagerParts, public SpeechToTextManager {
public:
    // Base classes are built in the order listed, so every part exists before parts() is handed to
    // SpeechToTextManager, and the front is destroyed before the parts it uses.
    explicit AssembledSpeechManager(SpeechManagerPeers peers)
        : SpeechManagerParts(peers), SpeechToTextManager(parts()) {}
};

// A speech manager over scripted peers on the virtual clock. Members are destroyed in reverse
// order, so the manager goes first.
class SpeechManagerTest : public ::testing::Test {
protected:
    // The scripted English recognizer is registered before any manager is built, so every manager
    // finds it.
    SpeechManagerTest() { recognizers.add(english); }

    SpeechToTextManager& makeManager() {
        // make_unique builds the new manager before the assignment destroys the old one, so both
        // briefly share the same peers; batches then restart empty for the new manager.
        speechManager = std::make_unique<AssembledSpeechManager>(SpeechManagerPeers{
            loop, pool, recognizers, audio, errors, tips, memory, speakers, coaching});
        batches.clear();
        speechManager->onTranscriptBatch = [this](const std::string& batch) {
            batches.push_back(batch);
        };
        return *speechManager;
    }

    // Listen, with the capture started and every posted step run.
    SpeechToTextManager& listen() {
        // Builds a manager only when none exists, so one made by makeManager, or by a test itself,
        // is kept.
        if (!speechManager) makeManager();
        speechManager->startContinuousMonitoring();
        loop.runUntilIdle();
        return *speechManager;
    }

    ScriptedRecognitionTask& task() {
        auto latest = english->latestTask();
        // Throws instead of dereferencing a null task when a test delivers before any recognition
        // has started.
        if (!latest) throw std::logic_error("no recognition task started");
        return *latest;
    }

    // Delivers through the task and lets the manager handle it.
    void partialResult(const std::string& text) {
        task().deliverPartial(text);
        loop.runUntilIdle();
    }
    void finalResult(const std::string& text, const std::vector<float>& confidences = {0.9f}) {
        task().deliverFinal(text, confidences);
        loop.runUntilIdle();
    }

    // Counts the tasks of every manager the test built, because the recognizer outlives each
    // manager; tests therefore compare against a count taken before.
    size_t taskCount() const { return english->tasks().size(); }

    // Whether the log holds `expected` in this order, other lines in between allowed: the lines
    // of one thread keep their order, while the queues' lines interleave with the main thread's.
    bool loggedInOrder(const std::vector<std::string>& expected) const {
        size_t next = 0;
        for (const auto& line : log.lines()) {
            // Greedy matching: expected {a, b} is found in the log a, x, b (next ends at 2), but
            // not in b, a (next stops at 1).
            if (next < expected.size() && line == expected[next]) ++next;
        }
        return next == expected.size();
    }

    // Timers fire only when a test advances this loop's virtual clock or runs it.
    ManualMainLoop loop;
    // The test's own pool: its workers are joined before the process's statics go.
    TaskPool pool;
    LogCapture log;
    ScriptedSpeechRecognizerProvider recognizers;
    std::shared_ptr<ScriptedSpeechRecognizer> english =
        std::make_shared<ScriptedSpeechRecognizer>("en-US");
    TestAudioSourceFactory audio;
    RecordingTipDisplay tips;
    // Declared after the loop and the tip display, so both exist when the error manager is built
    // from them.
    ErrorManager errors{loop, &tips};
    FakeConversationMemory memory;
    FakeSpeakerTranscript speakers;
    FakeCoachingAnalysis coaching;
    std::vector<std::string> batches;
    std::unique_ptr<AssembledSpeechManager> speechManager;
};

}  // namespace velko::test
