/*
 * Turns coaching modes on and off and feeds coaching from accepted speech. The mode flags are
 * atomics in flags_, read from the queues and the background, while isCoachingActive_ is published
 * through the main loop. Accepted text collects in the coaching buffer on the coaching queue; once
 * eight seconds have passed since the last batch it is taken, normalised and shown through
 * onCoachingTranscript, for display only. A three-second pause starts one analysis in the
 * background over a context built from both buffers and the last partial, and a one-second
 * debounce then allows the next trigger. Analysis is throttled and timed, and is followed by
 * pause-based coaching.
 */
#include "speech/SpeechToTextManager.h"

#include "platform/MainLoopAffinity.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"
#include "speech/SpeechLog.h"
#include "speech/TranscriptText.h"

namespace velko {

namespace {

// Minimum gap between coaching batches: text appended 5 s after the last batch stays buffered
// until an append lands 8 s or more after it.
constexpr Duration kCoachingBatchInterval = seconds(8.0);
// After a pause trigger the guard stays set this long, so another pause callback within 1 s is
// skipped.
constexpr Duration kCoachingDebounce = seconds(1.0);

void logChromaCoaching(std::string_view emoji, std::string_view text) {
    Log::line(emoji, "SPEECH CHROMADB", text);
}

}  // namespace

void SpeechToTextManager::enableContextFirstCoaching() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    logChromaCoaching("🎯", "Enabling context-first coaching with ChromaDB");
    // Analysis starts before the flag is set, so the memory is already analysing when accepted
    // text first sees coaching on.
    memory_.startContextualAnalysis();
    flags_->coachingModeEnabled.store(true);
    // Posted even though this runs on the main loop, so the change lands after the current call
    // returns.
    onMain([this] { isCoachingActive_.set(true); });
    logChromaCoaching("✅", "Context-first coaching enabled");
}

void SpeechToTextManager::enableTopicAwareCoaching() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    // Only the flag changes; no analysis is started or stopped here.
    flags_->topicExtractionEnabled.store(true);
    logSpeech("✅", "Topic extraction re-enabled with improved throttling");
    logSpeech("🏷️", "Topic-aware coaching enabled");
}

void SpeechToTextManager::handleTopicsExtracted(
    const std::vector<ExtractedTopic>& topics, const std::vector<ExtractedEntity>& entities) const {
    // Reads only the atomic flag, which is why this may run on any thread.
    if (isTopicExtractionEnabled()) logTopicExtraction(topics, entities);
}

void SpeechToTextManager::disableContextFirstCoaching() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    logSpeech("🔄", "Disabling context-first coaching");
    // Cleared first, so sendTranscriptToConsolidation stops queuing new coaching text.
    flags_->coachingModeEnabled.store(false);
    memory_.stopContextualAnalysis();
    // The buffer is emptied on the coaching queue, which owns it; its content is discarded, not
    // shown.
    coachingQueue_.async(jobs_.track([this] { coachingBuffer_.take(); }));
    // Topic extraction goes off with coaching, though enableContextFirstCoaching does not switch
    // it on.
    flags_->topicExtractionEnabled.store(false);
    logSpeech("🏷️", "Topic-aware coaching disabled");
    onMain([this] { isCoachingActive_.set(false); });
}

void SpeechToTextManager::appendToCoachingBuffer(const std::string& text) {
    // The append always happens, even with coaching off; a batch is queued only when the 8 s gap
    // has passed and coaching is on.
    coachingBuffer_.append(text);
    if (clock_.now() - lastCoachingBatch_ >= kCoachingBatchInterval && isCoachingModeEnabled()) {
        coachingQueue_.async(jobs_.track([this] { processCoachingBatchForUI(); }));
    }
}

void SpeechToTextManager::processCoachingBatchForUI() {
    // With an empty buffer nothing is shown and lastCoachingBatch_ keeps its old value.
    if (coachingBuffer_.isEmpty()) return;
    const std::string batch = coachingBuffer_.take();
    // The 8 s gap counts from when the batch is taken.
    lastCoachingBatch_ = clock_.now();
    const std::string normalized = normalizeTranscript(batch);
    Log::line("🔄", "SPEECH UI",
              "Processing coaching batch for UI display ONLY (no storage): '" +
                  Text::prefix(normalized, 100) + "...'");
    onMain([this, normalized] {
        if (onCoachingTranscript) onCoachingTranscript(normalized);
    });
}

void SpeechToTextManager::handleCoachingPause() {
    Log::line("⏸️", "SPEECH PAUSE", "3-second pause detected - triggering coaching analysis");
    // One analysis per pause: the guard is cleared by new accepted speech or by the debounce
    // timer.
    if (isPauseCoachingTriggered_) {
        Log::line("🚫", "SPEECH PAUSE", "Coaching already triggered, skipping");
        return;
    }
    isPauseCoachingTriggered_ = true;
    // The context is built here, on the main loop, before the analysis moves to the background.
    runInBackground([this, context = buildPauseContext()] { performCoachingAnalysis(context); });
    pauseCoachingDebounceTimer_ = loop_.scheduleOnce(
        kCoachingDebounce, lifetime_.guard([this] { isPauseCoachingTriggered_ = false; }));
}

// Reads each buffer on the queue that owns it, so the context is a consistent copy.
std::string SpeechToTextManager::buildPauseContext() {
    std::vector<std::string> parts;
    for (std::string part :
         {processingQueue_.sync([this] { return transcriptBuffer_.joined(); }),
          coachingQueue_.sync([this] { return coachingBuffer_.joined(); }), lastGoodPartial_}) {
        // Empty pieces are skipped so the join has no double spaces: buffers 'so we' and '' with
        // partial 'agreed' give 'so we agreed'.
        if (!part.empty()) parts.push_back(std::move(part));
    }
    return Text::trimmed(Text::joined(parts, " "));
}

void SpeechToTextManager::performCoachingAnalysis(const std::string& context) {
    // A throttled call returns before timing or analysis, so this pause gets no coaching.
    if (!throttle_.shouldAllowContextualAnalysis()) {
        Log::line("🚫", "PERFORMANCE", "Skipping coaching analysis due to throttling");
        return;
    }
    const TimePoint started = clock_.now();
    try {
        coaching_.analyze(coachingMode_, context);
    } catch (const std::exception& error) {
        Log::line("❌", "COACHING", std::string("Analysis failed: ") + error.what());
        return;
    }
    Log::line("⚡", "COACHING",
              "Response in " + NumberText::fixed(toSeconds(clock_.now() - started), 2) +
                  "s using " + coachingModeName(coachingMode_) + " mode");
    // Runs only after a successful analysis, with the same context.
    coaching_.generatePauseBasedCoaching(context);
}

}  // namespace velko
