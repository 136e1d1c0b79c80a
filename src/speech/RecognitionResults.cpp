/*
 * Turns each recogniser result into transcript on the main thread. The quality gate decides
 * whether a result counts; passing text is published as the current transcript, final text goes to
 * the speaker transcript and coaching, and text that is final or ends a sentence is handed to the
 * serial processing queue. There the transcript buffer collects text and lets it out as a
 * normalised batch once enough time has passed or a sentence end is held; otherwise a one-shot
 * tick on the main loop lets it out later. A sliding silence timer, pushed back by each accepted
 * text, rescues the last partial when results stop, and the destructor waits for the tracked
 * worker jobs.
 */
#include "speech/RecognitionResults.h"

#include <algorithm>

#include "platform/MainLoopAffinity.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"
#include "speech/RecognitionConfidence.h"
#include "speech/SpeechLog.h"
#include "speech/TranscriptText.h"

namespace velko {

namespace {

// A passing result shorter than this many characters is shown, and reaches the speaker transcript
// if final, but is not accepted: "ok" (2 characters) never restarts the silence timer or reaches
// the batch buffer.
constexpr size_t kMinimumAcceptedLength = 3;
constexpr Duration kSilenceTime = seconds(2.0);
constexpr Duration kSingleShotStopDelay = seconds(0.5);
// How long buffered text waits for a tick when shouldProcessBatch declined to let it out at once.
constexpr Duration kBatchTick = seconds(0.4);
// The least gap since the last batch before appended text leaves at once without a sentence end;
// single-shot mode waits twice as long (0.4 s against 0.2 s).
constexpr Duration kContinuousBatchInterval = seconds(0.2);
constexpr Duration kSingleShotBatchInterval = seconds(0.4);
// Recorded for a partial rescued after a silence or an error, since no final result supplied a
// confidence.
constexpr float kRescuedConfidence = 0.8f;
constexpr int kRelatedSegmentLimit = 5;

// Only the last character counts: "Hello." ends a sentence, "Hello. And" does not, and an empty
// text never does.
bool endsSentence(const std::string& text) {
    return !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!');
}

// Any position counts, unlike endsSentence: a buffer of "one. two" holds a sentence end and is let
// out at once.
bool holdsSentenceEnd(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return c == '.' || c == '!' || c == '?'; });
}

}  // namespace

RecognitionResults::RecognitionResults(Dependencies dependencies)
    : loop_(dependencies.loop),
      clock_(dependencies.loop.clock()),
      pool_(dependencies.pool),
      memory_(dependencies.memory),
      speakers_(dependencies.speakers),
      coaching_(dependencies.coaching),
      feed_(std::move(dependencies.feed)),
      isContinuousMode_(std::move(dependencies.isContinuousMode)),
      stopRecognition_(std::move(dependencies.stopRecognition)),
      recognitionFailed_(std::move(dependencies.recognitionFailed)),
      currentTranscript_("", loop_),
      heard_(clock_),
      silenceDetectionTimer_(loop_, kSilenceTime,
                             lifetime_.guard([this] { handleSilenceDetected(); })),
      delayed_(loop_),
      processingQueue_("com.tavrin.speech", pool_, TaskPriority::userInitiated),
      lastBatchTime_(clock_.now()) {}

// Blocks until every job tracked in jobs_ has finished, so no worker touches the buffer or other
// members after they are gone.
RecognitionResults::~RecognitionResults() {
    jobs_.waitUntilDone();
}

// Every hop to the main thread is wrapped in the lifetime guard.
void RecognitionResults::onMain(std::function<void()> task) {
    loop_.post(lifetime_.guard(std::move(task)));
}

bool RecognitionResults::waitForPendingWork(TimePoint deadline) const {
    return jobs_.waitUntilDone(clock_, deadline);
}

// An error wins over any result: it goes to recognitionFailed_ and nothing else is examined.
// Otherwise the gate is asked once, and its verdict decides display, speaker attribution and
// acceptance alike.
void RecognitionResults::handleRecognitionResult(const std::optional<RecognitionResult>& result,
                                                 const std::optional<RecognitionError>& error) {
    if (error) {
        logSpeechDebug("❌", "Recognition error: " + error->description +
                                " (code: " + std::to_string(error->code) + ")");
        recognitionFailed_(*error);
        return;
    }
    if (!result) {
        logSpeechDebug("⚠️", "No result received");
        return;
    }
    const std::string& text = result->formattedString;
    const float confidence = recognitionConfidence(*result);
    const bool passed = heard_.qualityGate.passes(text, result->isFinal, confidence);
    const HeardSpan span = spanOf(*result);
    if (passed) {
        // Published after this handler is done.
        showTranscript(text);
        // Partials reach the speaker transcript only if a silence or an error later rescues them
        // through processLastPartial.
        if (result->isFinal) utteranceHeard(text, confidence, span);
    }
    logSpeechDebug("🗣️", std::string("Transcript (") +
                                  (result->isFinal ? "FINAL" : "partial") + "): '" + text +
                                  "' (confidence: " + NumberText::fixed(confidence, 2) + ") " +
                                  (passed ? "✅" : "❌"));
    const size_t length = Text::characterCount(text);
    // A failing gate or fewer than three characters is only logged, and an empty text not even
    // that.
    if (passed && length >= kMinimumAcceptedLength) {
        acceptText(text, result->isFinal, span);
    } else if (!text.empty()) {
        logSpeechDebug("🔍", "Short transcript ignored: '" + text +
                                "' (length: " + std::to_string(length) + ")");
    }
}

void RecognitionResults::showTranscript(const std::string& text) {
    onMain([this, text] { currentTranscript_.set(text); });
}

void RecognitionResults::beginTask(uint64_t origin) {
    // Clearing batchedText keeps a sentence batched under the previous task from suppressing an
    // identical one under the new task.
    taskOrigin_ = origin;
    heard_.batchedText.clear();
}

RecognitionResults::HeardSpan RecognitionResults::spanOf(const RecognitionResult& result) const {
    // Result times are seconds from the task's start, clamped at 0: audioStart 0.5 s maps to frame
    // taskOrigin_ + 0.5 × kSpeechSampleRate, and -0.1 s maps to taskOrigin_ itself.
    auto frame = [this](double seconds) {
        return taskOrigin_ + static_cast<uint64_t>(std::max(0.0, seconds) * kSpeechSampleRate);
    };
    return {frame(result.audioStart), frame(result.audioEnd)};
}

// Credited to the side that carried speech while it was said, not to whoever spoke last: the
// recogniser's answer comes half a second or more after the words.
void RecognitionResults::utteranceHeard(const std::string& text, float confidence, HeardSpan span) {
    SpeechActivity::Attribution side = feed_->activity().attribute(span.from, span.to);
    std::optional<PcmBuffer> remoteAudio;
    // Only speech attributed to the remote side carries audio on, an empty buffer when the
    // attribution had none; local speech passes no audio.
    if (side.side == AudioStreamKind::remote) remoteAudio = side.remoteAudio.value_or(PcmBuffer{});
    speakers_.addSpeech(text, confidence, remoteAudio);
}

// A final result ends its utterance: what the silence timer would rescue is already heard, and a
// text batched before (a partial that ended a sentence) is not batched again.
void RecognitionResults::acceptText(const std::string& text, bool isFinal, HeardSpan span) {
    coaching_.heardSpeech();
    if (isFinal) {
        heard_.lastGoodPartial.clear();
        coaching_.sendTranscriptToConsolidation(text);
    } else {
        // Each newer partial overwrites the older, keeping only the latest text and span for a
        // rescue.
        heard_.lastGoodPartial = text;
        heard_.lastGoodSpan = span;
    }
    silenceDetectionTimer_.restart();
    // Partials that do not end a sentence only keep the silence timer running; they are never
    // batched.
    if (!isFinal && !endsSentence(text)) return;

    // Example: the partial "Hi there." is batched and remembered; its final "Hi there." then
    // matches, is skipped, and clears batchedText because the utterance is over. A final that
    // differs, such as "Hi there, all.", is batched as well.
    const bool alreadyBatched = text == heard_.batchedText;
    heard_.batchedText = isFinal ? "" : text;
    if (alreadyBatched) {
        logSpeechDebug("🔁", "Already batched: '" + text + "'");
    } else {
        logSpeechDebug("🚀", "Processing final transcript: '" + text + "'");
        processingQueue_.async(jobs_.track([this, text] { appendToTranscriptBuffer(text); }));
    }
    if (isContinuousMode_()) {
        logSpeechDebug("🔄", "Continuous mode: keeping recognition active");
    } else if (!coaching_.isCoachingModeEnabled()) {
        // Single-shot mode without coaching stops recognition half a second after each text that
        // reaches this point.
        delayed_.after(kSingleShotStopDelay, lifetime_.guard([this] { stopRecognition_(); }));
    }
}

void RecognitionResults::startBatching() {
    batching_ = true;
}

// Text left in the buffer leaves at the next tick. The tick runs only while text waits: a final
// result nearly always leaves at once, and a steady tick woke the main thread and a worker
// 2.5 times a second through the whole call for an empty buffer.
void RecognitionResults::tickWhileBuffered() {
    // At most one pending tick: one already scheduled also covers newly buffered text, and nothing
    // is scheduled outside a session.
    if (!batching_ || batchTimer_.isActive()) return;
    batchTimer_ = loop_.scheduleOnce(kBatchTick, lifetime_.guard([this] {
        // The tick hops back onto the processing queue, because only that queue touches the
        // buffer.
        processingQueue_.async(jobs_.track([this] { processBatch(); }));
    }));
}

void RecognitionResults::stopBatching() {
    batching_ = false;
    // Timers are cancelled before the flush, so no tick or silence rescue follows the last batch;
    // the flush runs on the queue after any job already queued.
    batchTimer_.cancel();
    silenceDetectionTimer_.cancel();
    flushTranscriptBuffer();
}

// Runs on the processing queue. When the buffer cannot leave yet, the tick is requested on the
// main thread, where batchTimer_ lives.
void RecognitionResults::appendToTranscriptBuffer(const std::string& text) {
    if (text.empty()) return;
    transcriptBuffer_.append(text);
    if (shouldProcessBatch()) {
        processBatch();
    } else {
        onMain([this] { tickWhileBuffered(); });
    }
}

// Continuous mode, last batch 0.1 s ago, buffer "so we": false, so a tick is needed; the same
// buffer 0.25 s after the last batch: true.
bool RecognitionResults::shouldProcessBatch() const {
    const Duration interval =
        isContinuousMode_() ? kContinuousBatchInterval : kSingleShotBatchInterval;
    return clock_.now() - lastBatchTime_ >= interval ||
           holdsSentenceEnd(transcriptBuffer_.joined());
}

void RecognitionResults::processBatch() {
    // An empty buffer returns early, so a tick or flush after the text already left posts no empty
    // batch and leaves lastBatchTime_ unchanged.
    if (transcriptBuffer_.isEmpty()) return;
    const std::string batch = transcriptBuffer_.take();
    lastBatchTime_ = clock_.now();
    const std::string normalized = normalizeTranscript(batch);
    onMain([this, normalized] {
        if (onTranscriptBatch) onTranscriptBatch(normalized);
    });
    Log::print("SpeechToTextManager: Processed batch: " + Text::prefix(normalized, 100) + "...");
}

void RecognitionResults::flushTranscriptBuffer() {
    processingQueue_.async(jobs_.track([this] { processBatch(); }));
}

void RecognitionResults::handleSilenceDetected() {
    logSpeechDebug("🔇", "Silence detected");
    // The rescue happens in both modes; only single-shot mode then stops recognition.
    processLastPartial();
    if (isContinuousMode_()) {
        logSpeechDebug("🔄", "Continuous mode: processing silence but keeping recognition active");
    } else {
        logSpeechDebug("🔇", "Single-shot mode: stopping recognition");
        stopRecognition_();
    }
}

void RecognitionResults::processLastPartialBeforeError() {
    if (heard_.lastGoodPartial.empty()) return;
    logSpeechDebug("🔄", "Processing last partial before error handling");
    processLastPartial();
}

// What was said last before a silence or an error reaches the transcript, even when the
// recogniser never finished it.
void RecognitionResults::processLastPartial() {
    if (heard_.lastGoodPartial.empty()) {
        logSpeechDebug("⚠️", "No partial transcript to process");
        return;
    }
    // The partial is cleared before anything else, so a second silence or error cannot rescue it
    // again.
    const std::string text = std::exchange(heard_.lastGoodPartial, "");
    logSpeechDebug("🔄", "Processing after silence: '" + text + "'");
    utteranceHeard(text, kRescuedConfidence, heard_.lastGoodSpan);
    Log::line("📝", "TRANSCRIPT DEBUG",
              "Added to SpeakerTranscriptManager: '" + Text::prefix(text, 50) + "...'");
    coaching_.sendTranscriptToConsolidation(text);
    // batchedText is cleared either way, ending the utterance; when it equals the rescued text,
    // that sentence-ending partial already went to the buffer from acceptText.
    if (std::exchange(heard_.batchedText, "") == text)
        return;  // it ended a sentence: batched already
    // Unlike appendToTranscriptBuffer, the rescued text is batched at once, whatever the interval
    // since the last batch.
    processingQueue_.async(jobs_.track([this, text] {
        transcriptBuffer_.append(text);
        logSpeechDebug("📝", "Added to buffer: '" + text + "'");
        processBatch();
        logSpeechDebug("✅", "Forced batch processing complete");
    }));
}

void RecognitionResults::discard() {
    batching_ = false;
    batchTimer_.cancel();
    silenceDetectionTimer_.cancel();
    // Rebuilding Heard drops the gate's adapted thresholds along with the partial, its span and
    // batchedText.
    heard_ = Heard(clock_);
    // The buffer is emptied on its own queue, after any append already queued there, and the taken
    // text is thrown away.
    processingQueue_.async(jobs_.track([this] { transcriptBuffer_.take(); }));
    // After any transcript the results already handled have posted.
    showTranscript("");
}

void RecognitionResults::deliverLine(const std::string& line) {
    if (onTranscriptBatch) onTranscriptBatch(line);
}

SpeechCoachingHooks::HeardSoFar RecognitionResults::heardSoFar() {
    // Blocks the caller until the queue has run everything queued before, so the buffered text is
    // current; the partial is read on the calling thread.
    return {processingQueue_.sync([this] { return transcriptBuffer_.joined(); }),
            heard_.lastGoodPartial};
}

void RecognitionResults::processTranscriptBatch(const std::string& batch) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    // A tracked job on the pool, so the destructor and waitForPendingWork wait for it; the
    // lookup's result is not used here.
    jobs_.post(pool_, [this, batch] {
        memory_.queryRelevantSegments(batch, kRelatedSegmentLimit);
        Log::line("📝", "2-PIPELINE", "Segments processed locally - actions deferred to UI request");
        Log::line("🎯", "2-PIPELINE",
                  "Speech processing complete - actions handled by coordinated pipeline");
        // The batch's utterances are in the memory already, each under its speaker.
    });
}

}  // namespace velko
