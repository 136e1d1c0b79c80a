/*
 * Collects accepted transcript text in a buffer and sends it on in batches. A batch is cut once
 * the mode's interval since the last batch has passed, or as soon as the buffered text holds
 * sentence-ending punctuation. processBatch takes the buffer, normalises it and hands it to
 * onTranscriptBatch on the main loop. On silence the last partial is rescued at a fixed
 * confidence, so it is credited to a speaker and batched even though the recogniser never
 * finalised it; single-shot mode then stops. The pause timer, restarted with each piece of speech,
 * starts coaching after three quiet seconds when coaching is on.
 */
#include "speech/SpeechToTextManager.h"

#include <algorithm>

#include "platform/MainLoopAffinity.h"
#include "platform/text/Text.h"
#include "speech/SpeechLog.h"
#include "speech/TranscriptText.h"

namespace velko {

namespace {

// Continuous mode batches twice as often as single-shot; with 0.2 s, text appended 0.25 s after
// the last batch goes out at once.
constexpr Duration kContinuousBatchInterval = seconds(0.2);
constexpr Duration kSingleShotBatchInterval = seconds(0.4);
constexpr Duration kPauseThresholdForCoaching = seconds(3.0);
// Confidence given to a partial rescued after silence, since the recogniser never finalised it.
constexpr float kRescuedConfidence = 0.8f;
constexpr int kRelatedSegmentLimit = 5;

// True for a '.', '!' or '?' anywhere in the text, not only at its end, so a mid-text abbreviation
// also cuts a batch.
bool holdsSentenceEnd(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return c == '.' || c == '!' || c == '?'; });
}

}  // namespace

void SpeechToTextManager::appendToTranscriptBuffer(const std::string& text) {
    // Empty text neither grows the buffer nor triggers a batch check.
    if (text.empty()) return;
    transcriptBuffer_.append(text);
    if (shouldProcessBatch()) processBatch();
}

bool SpeechToTextManager::shouldProcessBatch() const {
    const Duration interval =
        isContinuousMode_.get() ? kContinuousBatchInterval : kSingleShotBatchInterval;
    // Either condition suffices: in single-shot mode 'hello' appended 0.1 s after the last batch
    // waits, but 'hello.' goes out at once.
    return clock_.now() - lastBatchTime_ >= interval ||
           holdsSentenceEnd(transcriptBuffer_.joined());
}

void SpeechToTextManager::processBatch() {
    // With nothing buffered no empty batch is sent and lastBatchTime_ is untouched, so the
    // interval keeps counting from the previous batch.
    if (transcriptBuffer_.isEmpty()) return;
    const std::string batch = transcriptBuffer_.take();
    lastBatchTime_ = clock_.now();
    const std::string normalized = normalizeTranscript(batch);
    // processBatch runs on the processing queue, so the callback is posted to the main loop with
    // the text copied into it.
    onMain([this, normalized] {
        if (onTranscriptBatch) onTranscriptBatch(normalized);
    });
    Log::print("SpeechToTextManager: Processed batch: " + Text::prefix(normalized, 100) + "...");
}

void SpeechToTextManager::flushTranscriptBuffer() {
    // Queued on the processing queue, which owns the buffer, and tracked in jobs_ like the other
    // queued work.
    processingQueue_.async(jobs_.track([this] { processBatch(); }));
}

void SpeechToTextManager::handleSilenceDetected() {
    logSpeechDebug("🔇", "Silence detected");
    // The partial is rescued before any stop, so single-shot stopping does not lose the last
    // words.
    processLastPartial();
    if (isContinuousMode_.get()) {
        logSpeechDebug("🔄", "Continuous mode: processing silence but keeping recognition active");
    } else {
        logSpeechDebug("🔇", "Single-shot mode: stopping recognition");
        stopRecognition();
    }
}

// What was said last before a silence or an error reaches the transcript, even when the
// recogniser never finished it.
void SpeechToTextManager::processLastPartial() {
    if (lastGoodPartial_.empty()) {
        logSpeechDebug("⚠️", "No partial transcript to process");
        return;
    }
    // Cleared as it is taken, so a second silence or error cannot rescue the same partial twice.
    const std::string text = std::exchange(lastGoodPartial_, "");
    logSpeechDebug("🔄", "Processing after silence: '" + text + "'");
    utteranceHeard(text, kRescuedConfidence, lastGoodSpan_);
    Log::line("📝", "TRANSCRIPT DEBUG",
              "Added to SpeakerTranscriptManager: '" + Text::prefix(text, 50) + "...'");
    sendTranscriptToConsolidation(text);
    // batchedText_ is cleared on both paths, so the next sentence-ending partial is compared
    // afresh.
    if (std::exchange(batchedText_, "") == text) return;  // it ended a sentence: batched already
    processingQueue_.async(jobs_.track([this, text] {
        transcriptBuffer_.append(text);
        logSpeechDebug("📝", "Added to buffer: '" + text + "'");
        processBatch();
        logSpeechDebug("✅", "Forced batch processing complete");
    }));
}

void SpeechToTextManager::restartPauseDetection() {
    pauseDetectionTimer_.cancel();
    // With coaching off, the old timer stays cancelled and none replaces it.
    if (!isCoachingModeEnabled()) return;
    pauseDetectionTimer_ = loop_.scheduleOnce(kPauseThresholdForCoaching,
                                              lifetime_.guard([this] { handleCoachingPause(); }));
}

void SpeechToTextManager::processTranscriptBatch(const std::string& batch) {
    // Must be called on the main loop; the memory query then runs in the background, off it.
    VELKO_ASSERT_MAIN_LOOP(loop_);
    runInBackground([this, batch] {
        memory_.queryRelevantSegments(batch, kRelatedSegmentLimit);
        Log::line("📝", "2-PIPELINE", "Segments processed locally - actions deferred to UI request");
        Log::line("🎯", "2-PIPELINE",
                  "Speech processing complete - actions handled by coordinated pipeline");
        // The batch's utterances are in the memory already, each under its speaker.
    });
}

}  // namespace velko
