/*
 * Turns finished utterances into topic extraction and a coaching buffer, shows that buffer in
 * batches, and starts a coaching analysis when speech pauses for three seconds. The coaching
 * buffer and its batch time belong to coachingQueue_, while analysis jobs run on the pool and are
 * tracked by jobs_, which the destructor waits on. The capture threads and the main thread share
 * one Flags object: the capture threads stamp lastSpeech and wake the main thread only when no
 * pause is awaited. When the sliding timer fires, it either restarts from the last speech or
 * declares the pause.
 */
#include "speech/SpeechCoachingHooks.h"

#include "platform/MainLoopAffinity.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"
#include "speech/SpeechLog.h"
#include "speech/TranscriptText.h"

namespace velko {

namespace {

constexpr Duration kCoachingBatchInterval = seconds(8.0);
constexpr Duration kCoachingDebounce = seconds(1.0);
constexpr Duration kPauseThresholdForCoaching = seconds(3.0);

void logChromaCoaching(std::string_view emoji, std::string_view text) {
    Log::line(emoji, "SPEECH CHROMADB", text);
}

}  // namespace

SpeechCoachingHooks::SpeechCoachingHooks(Dependencies dependencies)
    : loop_(dependencies.loop),
      clock_(dependencies.loop.clock()),
      pool_(dependencies.pool),
      memory_(dependencies.memory),
      speakers_(dependencies.speakers),
      coaching_(dependencies.coaching),
      heardSoFar_(std::move(dependencies.heardSoFar)),
      isCoachingActive_(false, loop_),
      pauseDetectionTimer_(loop_, kPauseThresholdForCoaching,
                           lifetime_.guard([this] { pauseDetectionDue(); })),
      throttle_(clock_),
      coachingQueue_("com.tavrin.speech.coaching", pool_, TaskPriority::userInitiated),
      lastCoachingBatch_(clock_.now()) {}

SpeechCoachingHooks::~SpeechCoachingHooks() {
    // Queued and posted jobs capture this, so they must all finish before the members go.
    jobs_.waitUntilDone();
}

void SpeechCoachingHooks::onMain(std::function<void()> task) {
    loop_.post(lifetime_.guard(std::move(task)));
}

std::function<bool()> SpeechCoachingHooks::coachingModeFlag() const {
    // Captures the shared flags, not this, so the capture threads can keep calling it.
    return [flags = flags_] { return flags->coachingModeEnabled.load(); };
}

bool SpeechCoachingHooks::waitForPendingWork(TimePoint deadline) const {
    return jobs_.waitUntilDone(clock_, deadline);
}

void SpeechCoachingHooks::enableContextFirstCoaching() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    logChromaCoaching("🎯", "Enabling context-first coaching with ChromaDB");
    memory_.startContextualAnalysis();
    flags_->coachingModeEnabled.store(true);
    onMain([this] { isCoachingActive_.set(true); });
    logChromaCoaching("✅", "Context-first coaching enabled");
}

void SpeechCoachingHooks::enableTopicAwareCoaching() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    flags_->topicExtractionEnabled.store(true);
    logSpeech("✅", "Topic extraction re-enabled with improved throttling");
    logSpeech("🏷️", "Topic-aware coaching enabled");
}

void SpeechCoachingHooks::handleTopicsExtracted(
    const std::vector<ExtractedTopic>& topics, const std::vector<ExtractedEntity>& entities) const {
    if (isTopicExtractionEnabled()) logTopicExtraction(topics, entities);
}

void SpeechCoachingHooks::disableContextFirstCoaching() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    logSpeech("🔄", "Disabling context-first coaching");
    flags_->coachingModeEnabled.store(false);
    // The next chunk of speech tells the main thread, which ends a pause awaited.
    flags_->pauseAwaited.store(false);
    memory_.stopContextualAnalysis();
    // The clear goes through the queue, so it runs after any appends already queued there.
    discardBuffer();
    flags_->topicExtractionEnabled.store(false);
    logSpeech("🏷️", "Topic-aware coaching disabled");
    onMain([this] { isCoachingActive_.set(false); });
}

void SpeechCoachingHooks::discardBuffer() {
    coachingQueue_.async(jobs_.track([this] { coachingBuffer_.take(); }));
}

// The utterance itself reaches the conversation memory once, through the speaker-aware
// transcript and under the side that spoke it; here it goes on to coaching and topics.
void SpeechCoachingHooks::sendTranscriptToConsolidation(const std::string& text) {
    if (!isCoachingModeEnabled() || text.empty()) return;
    Log::line(
        "🔧", "SPEECH FIX",
        "Sending individual transcript to consolidation: '" + Text::prefix(text, 100) + "...'");
    // Topic extraction gets the normalised text straight away on this thread, while the raw text
    // joins the coaching buffer on the queue.
    if (const auto segment = prepareSegment(text); segment && isTopicExtractionEnabled()) {
        coaching_.scheduleTopicExtraction(segment->first, segment->second);
    }
    coachingQueue_.async(jobs_.track([this, text] { appendToCoachingBuffer(text); }));
}

std::optional<std::pair<std::string, std::optional<std::string>>>
SpeechCoachingHooks::prepareSegment(const std::string& text) {
    const std::string trimmed = Text::trimmed(text);
    if (trimmed.empty()) return std::nullopt;
    std::string normalized = normalizeTranscript(trimmed);
    std::optional<std::string> speaker = speakers_.extractSpeakerName(normalized);
    return std::make_pair(std::move(normalized), std::move(speaker));
}

void SpeechCoachingHooks::appendToCoachingBuffer(const std::string& text) {
    coachingBuffer_.append(text);
    // For example, with the last batch at t=0, an append at t=5 queues nothing and one at t=9
    // queues a batch. Several appends before that batch runs can each queue one, but the later
    // ones find the buffer empty and return.
    if (clock_.now() - lastCoachingBatch_ >= kCoachingBatchInterval && isCoachingModeEnabled()) {
        coachingQueue_.async(jobs_.track([this] { processCoachingBatchForUI(); }));
    }
}

void SpeechCoachingHooks::processCoachingBatchForUI() {
    if (coachingBuffer_.isEmpty()) return;
    const std::string batch = coachingBuffer_.take();
    lastCoachingBatch_ = clock_.now();
    const std::string normalized = normalizeTranscript(batch);
    Log::line("🔄", "SPEECH UI",
              "Processing coaching batch for UI display ONLY (no storage): '" +
                  Text::prefix(normalized, 100) + "...'");
    // The display callback runs on the main thread, guarded by the lifetime, and is skipped when
    // unset.
    onMain([this, normalized] {
        if (onCoachingTranscript) onCoachingTranscript(normalized);
    });
}

void SpeechCoachingHooks::heardSpeech() {
    // Speech ends the debounce early, so the next pause can trigger coaching again.
    isPauseCoachingTriggered_ = false;
    restartPauseDetection();
}

std::function<void()> SpeechCoachingHooks::speechHeardSignal() {
    return [&loop = loop_, &clock = clock_, flags = flags_,
            heard = lifetime_.guard([this] { heardSpeech(); })] {
        flags->lastSpeech.store(clock.now());
        // exchange returns the previous state: while a pause is awaited, only lastSpeech moves;
        // the first chunk after none was awaited marks it awaited and wakes the main thread.
        if (flags->pauseAwaited.exchange(true)) return;
        loop.post(heard);
    };
}

void SpeechCoachingHooks::stopPauseDetection() {
    pauseDetectionTimer_.cancel();
    flags_->pauseAwaited.store(false);
    pauseCoachingDebounceTimer_.cancel();
    isPauseCoachingTriggered_ = false;
}

void SpeechCoachingHooks::restartPauseDetection() {
    if (!isCoachingModeEnabled()) {
        pauseDetectionTimer_.cancel();
        flags_->pauseAwaited.store(false);
        return;
    }
    pauseDetectionTimer_.restart();
    flags_->pauseAwaited.store(true);
}

// The capture threads' chunks since the timer started move the pause on. A chunk heard while
// the wait ends finds none awaited and tells the main thread itself.
void SpeechCoachingHooks::pauseDetectionDue() {
    // True when speech came within the threshold. For example, with lastSpeech at 10.0 s and the
    // timer firing at 12.5 s, it is still true.
    const auto heardSince = [this] {
        return clock_.now() < flags_->lastSpeech.load() + kPauseThresholdForCoaching;
    };
    if (!heardSince()) {
        // Clearing the flag and then checking again closes the gap: a chunk that arrived before
        // the store saw the pause awaited and stayed silent, so the second check catches it. A
        // chunk after the store sees nothing awaited and posts heardSpeech itself.
        flags_->pauseAwaited.store(false);
        if (!heardSince()) {
            handleCoachingPause();
            return;
        }
        // The timer is restarted here, so chunks may again skip waking the main thread.
        flags_->pauseAwaited.store(true);
    }
    // Counts the threshold from the last speech, not from now: in the example it fires at 13.0 s.
    pauseDetectionTimer_.restartFrom(flags_->lastSpeech.load());
}

void SpeechCoachingHooks::handleCoachingPause() {
    Log::line("⏸️", "SPEECH PAUSE", "3-second pause detected - triggering coaching analysis");
    // A second pause within the one-second debounce is skipped unless speech was heard in between.
    if (isPauseCoachingTriggered_) {
        Log::line("🚫", "SPEECH PAUSE", "Coaching already triggered, skipping");
        return;
    }
    isPauseCoachingTriggered_ = true;
    // The context is built here on the main thread; only the analysis runs on a worker.
    jobs_.post(pool_, [this, context = buildPauseContext()] { performCoachingAnalysis(context); });
    pauseCoachingDebounceTimer_ = loop_.scheduleOnce(
        kCoachingDebounce, lifetime_.guard([this] { isPauseCoachingTriggered_ = false; }));
}

// Reads each buffer on the queue that owns it, so the context is a consistent copy.
std::string SpeechCoachingHooks::buildPauseContext() {
    HeardSoFar heard = heardSoFar_();
    std::vector<std::string> parts;
    // Order is batched transcript, coaching buffer, last partial; empty parts are dropped so the
    // join has no doubled spaces. sync blocks the main thread until the queue yields its copy.
    for (std::string part : {std::move(heard.buffered),
                             coachingQueue_.sync([this] { return coachingBuffer_.joined(); }),
                             std::move(heard.lastPartial)}) {
        if (!part.empty()) parts.push_back(std::move(part));
    }
    return Text::trimmed(Text::joined(parts, " "));
}

void SpeechCoachingHooks::performCoachingAnalysis(const std::string& context) {
    // When throttled, no pause-based coaching is generated either.
    if (!throttle_.shouldAllowContextualAnalysis()) {
        Log::line("🚫", "PERFORMANCE", "Skipping coaching analysis due to throttling");
        return;
    }
    const TimePoint started = clock_.now();
    try {
        coaching_.analyze(coachingMode_, context);
    } catch (const std::exception& error) {
        Log::line("❌", "COACHING", std::string("Analysis failed: ") + error.what());
        // A failed analysis also skips generatePauseBasedCoaching.
        return;
    }
    Log::line("⚡", "COACHING",
              "Response in " + NumberText::fixed(toSeconds(clock_.now() - started), 2) +
                  "s using " + coachingModeName(coachingMode_) + " mode");
    coaching_.generatePauseBasedCoaching(context);
}

}  // namespace velko
