/*
 * Runs the periodic conversation analysis. A repeating main-loop timer posts each tick onto the
 * serial processing queue. There, a generation check and then an in-flight and back-off claim
 * decide whether to start a cancellable pool job. The job summarises the weighted segments, builds
 * actions and topics from a fresh read, and posts the results to the main loop, where they are
 * published only if the account generation read at the tick is still current. A mutex guards the
 * state that timer, queue and pool threads all touch, and timer and main-loop callbacks are
 * wrapped with the cycle's lifetime guard.
 */
#include "memory/ContextAnalysisCycle.h"

#include <algorithm>
#include <memory>

#include "memory/analysis/KeywordFallbacks.h"
#include "platform/Log.h"
#include "platform/MainLoopAffinity.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

// Limit passed to the per-summary topic extraction.
constexpr int extractionLimit = 3;

// Segment texts joined with single spaces, in segment order.
std::string joinedTexts(const ContextAnalysisCycle::Segments& segments) {
    std::vector<std::string> texts;
    for (const auto& segment : segments) texts.push_back(segment.text);
    return Text::joined(texts, " ");
}

std::vector<std::string> speakersOf(const ContextAnalysisCycle::Segments& segments) {
    std::vector<std::string> speakers;
    for (const auto& segment : segments) {
        // Absent speakers and the literal "unknown" are not counted as participants.
        if (!segment.speaker || *segment.speaker == "unknown") continue;
        // The linear search keeps first-seen order while dropping repeats.
        if (std::find(speakers.begin(), speakers.end(), *segment.speaker) == speakers.end()) {
            speakers.push_back(*segment.speaker);
        }
    }
    return speakers;
}

}  // namespace

// The clock comes from the loop, and the analyzing flag and the action subject are bound to the
// same loop.
ContextAnalysisCycle::ContextAnalysisCycle(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      clock_(deps_.loop.clock()),
      isAnalyzing_(false, deps_.loop),
      contextualActions_(deps_.loop) {}

// The timer lives on the main loop whichever thread starts the cycle.
void ContextAnalysisCycle::startContextualAnalysis() {
    // Read before taking the lock, so the dependency callback never runs while mutex_ is held.
    const bool needsSession = !deps_.sessionStartTime();
    {
        std::lock_guard lock(mutex_);
        // A second start while running returns here, so the timer is never scheduled twice.
        if (state_.analyzing) return;
        state_.analyzing = true;
        // Each start clears any back-off left from an earlier run.
        state_.failures = 0;
        state_.ticksToSkip = 0;
        state_.timer = deps_.loop.scheduleRepeating(
            seconds(analysisInterval), lifetime_.guard([this] { analysisTimerFired(); }));
    }
    isAnalyzing_.set(true);
    // The session is started only after the lock is released and the flag is published.
    if (needsSession) deps_.startSession();
    Log::line("🎯", "CONTEXT STORE", "Started contextual analysis");
}

void ContextAnalysisCycle::stopContextualAnalysis() {
    {
        std::lock_guard lock(mutex_);
        state_.analyzing = false;
        // Only future ticks are stopped; a tick already on the processing queue or a job already
        // posted is not stopped here.
        state_.timer.cancel();
    }
    isAnalyzing_.set(false);
    Log::line("🎯", "CONTEXT STORE", "Stopped contextual analysis");
}

void ContextAnalysisCycle::cancelTimer() {
    std::lock_guard lock(mutex_);
    // Only the timer stops: analyzing stays true, and the in-flight and back-off state are left as
    // they are.
    state_.timer.cancel();
}

void ContextAnalysisCycle::onMain(std::function<void()> task) {
    deps_.loop.post(lifetime_.guard(std::move(task)));
}

void ContextAnalysisCycle::analysisTimerFired() {
    // The account is read when the tick fires, so results are tied to whoever was signed in at
    // that moment.
    const std::uint64_t account = deps_.account.current();
    bool analyzing = false;
    {
        std::lock_guard lock(mutex_);
        analyzing = state_.analyzing;
    }
    if (!analyzing) {
        Log::line("🎯", "CONTEXT STORE", "Timer fired but analysis not active");
        return;
    }
    Log::line("🎯", "CONTEXT STORE", "8-second timer fired - triggering analysis");
    // Queued on the serial queue behind pending storage work, so the tick sees the segments stored
    // before it. It is tracked so the store's clean-up can cancel it.
    deps_.processingQueue.async(
        deps_.jobs.track([this, account] { performContextualAnalysis(account); }));
}

void ContextAnalysisCycle::performContextualAnalysis(std::uint64_t account) {
    Log::line("🎯", "CONTEXT STORE", "Performing 8-second contextual analysis");
    // Checked before claiming, so a tick with nothing new neither takes the in-flight slot nor
    // uses up a back-off tick.
    const auto generation = generationToAnalyse();
    if (!generation) {
        Log::line("🔍", "CONTEXT STORE",
                  "No new segments since the last analysis - keeping the last result");
        return;
    }
    if (!claimAnalysis()) return;
    // Released when the job has run, or is dropped unrun.
    const std::shared_ptr<void> release(nullptr, [this](void*) {
        std::lock_guard lock(mutex_);
        state_.inFlight = false;
    });
    // The tick's generation and account are captured, so the job knows what it analyses without
    // reading shared state.
    deps_.jobs.postCancellable(deps_.pool,
                               [this, tick = Tick{*generation, account},
                                release](const CancellationToken& token) { analyse(tick, token); });
}

// Doubles from 1 for each failure after the first, then caps: failures 1→1, 2→2, 3→4, 4→8, 5→8.
// Zero or negative failures give 1.
int ContextAnalysisCycle::backoffIntervals(int failures) {
    int intervals = 1;
    for (int i = 1; i < failures && intervals < maxBackoffIntervals; ++i) intervals *= 2;
    return std::min(intervals, maxBackoffIntervals);
}

bool ContextAnalysisCycle::claimAnalysis() {
    std::lock_guard lock(mutex_);
    // In-flight is checked first, so a tick refused because one is under way does not use up a
    // back-off tick.
    if (state_.inFlight) {
        Log::line("⏳", "CONTEXT STORE", "The last analysis is still under way - not asking again");
        return false;
    }
    if (state_.ticksToSkip > 0) {
        --state_.ticksToSkip;
        Log::line("⏳", "CONTEXT STORE",
                  "Waiting after " + std::to_string(state_.failures) +
                      " failed analyses before asking the model again");
        return false;
    }
    state_.inFlight = true;
    return true;
}

void ContextAnalysisCycle::recordFailure() {
    std::lock_guard lock(mutex_);
    ++state_.failures;
    // One tick fewer than the intervals is skipped, since the next run fills the last interval:
    // after 3 failures backoffIntervals gives 4, so 3 ticks are skipped and the 4th asks again.
    state_.ticksToSkip = backoffIntervals(state_.failures) - 1;
}

// On a pool worker: the summary, then the actions and topics of a fresh read.
void ContextAnalysisCycle::analyse(Tick tick, const CancellationToken& token) {
    // Expired deduplication entries are swept before each model request.
    deps_.deduplication.cleanupExpiredEntries();
    std::string summary;
    try {
        // Only an error from the summary is caught here and counted toward back-off.
        summary = generateContextSummary(tick.account);
    } catch (const std::exception& error) {
        recordFailure();
        Log::line("❌", "MEETING",
                  std::string("Analysis failed: ") + error.what() + " - keeping last state");
        onMain([] {
            Log::line("🔄", "CONTEXT STORE", "Maintaining last successful state after error");
        });
        return;
    }
    // Recorded as soon as the summary succeeds, which also resets the failure count and back-off.
    recordAnalysed(tick.generation);
    // A fresh read when a segment arrived since the summary's.
    const auto segments = deps_.retrieval.getTemporallyWeightedSegments();
    const auto actions = deps_.engines.actions.generateIntegratedActions(segments);
    if (actions.empty()) {
        Log::line("⚠️", "2-PIPELINE",
                  "No contextual actions generated - waiting for more conversation context");
    }
    Log::line("✅", "2-PIPELINE",
              "Both pipelines complete - summary + " + std::to_string(actions.size()) +
                  " actions generated");
    auto names = topicNames(segments);
    // After a cancel nothing is posted, though the generation already counts as analysed.
    if (token.isCancelled()) return;
    // Values are copied into the main-loop task, which runs after this worker's frame is gone.
    onMain([this, account = tick.account, summary, actions, segments,
            names = std::move(names)]() mutable {
        // Results for a user who left, or for a session that ended, are dropped here.
        if (!deps_.account.isCurrent(account)) return;
        updateSmartPanelData(summary, actions, segments, std::move(names));
    });
}

std::optional<std::uint64_t> ContextAnalysisCycle::generationToAnalyse() {
    const std::uint64_t generation = deps_.retrieval.generation();
    std::lock_guard lock(mutex_);
    // An unset analysedGeneration never equals a number, so the first tick always proceeds.
    if (state_.analysedGeneration == generation) return std::nullopt;
    return generation;
}

void ContextAnalysisCycle::recordAnalysed(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    state_.failures = 0;
    state_.ticksToSkip = 0;
    // Only moves forward, so a job that finishes late cannot lower the recorded generation.
    if (!state_.analysedGeneration || *state_.analysedGeneration < generation) {
        state_.analysedGeneration = generation;
    }
}

std::string ContextAnalysisCycle::generateContextSummary(std::uint64_t account) {
    const auto segments = deps_.retrieval.getTemporallyWeightedSegments();
    // With no segments, this placeholder is returned without calling the model and counts as a
    // success.
    if (segments.empty()) return "No recent conversation activity";
    Log::line(
        "📊", "CONTEXT STORE",
        "Using " + std::to_string(segments.size()) + " temporally weighted segments for summary");
    deps_.engines.topics.extractFromSegment(joinedTexts(segments), segments, extractionLimit);
    Log::line("🔄", "UNIFIED CONTEXT", "Redirecting to enhanced summary generation");
    // Blocks on the model; an exception propagates to analyse, which counts it as a failure.
    return deps_.summarize(segments, account);
}

std::vector<std::string> ContextAnalysisCycle::topicNames(const Segments& segments) {
    std::vector<std::string> names;
    for (const auto& topic :
         deps_.engines.topics.extractTopicsWithPatterns(joinedTexts(segments)).topics) {
        names.push_back(topic.name);
    }
    return names;
}

void ContextAnalysisCycle::updateSmartPanelData(const std::string& summary,
                                                const std::vector<ContextualAction>& actions,
                                                const Segments& segments,
                                                std::vector<std::string> topics) {
    // Must run on the main loop, since the published values and the action subject are set here.
    VELKO_ASSERT_MAIN_LOOP(deps_.loop);
    deps_.summary.set(summary);
    contextualActions_.send(actions);
    auto speakers = speakersOf(segments);
    // When pattern extraction finds no topics, keywords of the summary stand in.
    if (topics.empty()) topics = extractTopicsFromKeywords(summary);
    Log::line("🎯", "SMART PANEL DATA",
              "Updated: " + std::to_string(speakers.size()) + " participants, " +
                  std::to_string(topics.size()) + " topics");
    deps_.participants.set(std::move(speakers));
    deps_.topics.set(std::move(topics));
    // The summary serves as both texts, so the keyword readings come from the summary.
    notifyConversationUpdate(summary, summary);
    Log::line("📊", "MEETING", "8-second update: " + Text::prefix(summary, 50) + "...");
}

// The analysis record of a summary, with the keyword readings of `analysedText`.
void ContextAnalysisCycle::notifyConversationUpdate(const std::string& summary,
                                                    const std::string& analysedText) {
    VELKO_ASSERT_MAIN_LOOP(deps_.loop);
    // With no listener set, no analysis record is built.
    if (!deps_.onConversationUpdate) return;
    // The second field is left empty, and the timestamp is the wall time of this notification.
    deps_.onConversationUpdate(ConversationAnalysis{summary,
                                                    {},
                                                    detectStageFromKeywords(analysedText),
                                                    extractTopicsFromKeywords(analysedText),
                                                    estimateSentiment(analysedText),
                                                    clock_.wallNow()});
}

}  // namespace velko
