/*
 * Runs a periodic analysis inside ConversationContextStore. A repeating main-loop timer posts
 * ticks to the processing queue; a tick does nothing when the retrieval generation was already
 * analysed, and otherwise a tracked task summarises, builds actions and topics, and posts them to
 * the main loop for publishing. Starting analysis also starts a session when none has begun.
 * startSession clears the retrieval window and the published summary, participants and topics.
 * State is shared under mutex_.
 */
#include <algorithm>

#include "memory/ConversationContextStore.h"
#include "memory/analysis/KeywordFallbacks.h"
#include "platform/Log.h"
#include "platform/MainLoopAffinity.h"
#include "platform/text/Dates.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

// Limit passed to the per-summary topic extraction.
constexpr int extractionLimit = 3;

std::string joinedTexts(const ConversationContextStore::Segments& segments) {
    std::vector<std::string> texts;
    for (const auto& segment : segments) texts.push_back(segment.text);
    return Text::joined(texts, " ");
}

std::vector<std::string> speakersOf(const ConversationContextStore::Segments& segments) {
    std::vector<std::string> speakers;
    for (const auto& segment : segments) {
        // Absent speakers and "unknown" are skipped, and repeats are dropped while first-seen
        // order is kept.
        if (!segment.speaker || *segment.speaker == "unknown") continue;
        if (std::find(speakers.begin(), speakers.end(), *segment.speaker) == speakers.end()) {
            speakers.push_back(*segment.speaker);
        }
    }
    return speakers;
}

}  // namespace

// The timer lives on the main loop whichever thread starts the cycle.
void ConversationContextStore::startContextualAnalysis() {
    bool needsSession = false;
    {
        std::lock_guard lock(mutex_);
        if (state_.analyzing) return;
        state_.analyzing = true;
        // Read under the same lock as the analyzing flag, so only the start that sets the flag
        // decides whether to begin a session.
        needsSession = !state_.sessionStartTime;
        state_.analysisTimer = loop_.scheduleRepeating(
            seconds(analysisInterval), lifetime_.guard([this] { analysisTimerFired(); }));
    }
    isAnalyzing_.set(true);
    // Called after the lock is released, since startSession takes mutex_ itself and std::mutex is
    // not recursive.
    if (needsSession) startSession();
    Log::line("🎯", "CONTEXT STORE", "Started contextual analysis");
}

void ConversationContextStore::stopContextualAnalysis() {
    {
        std::lock_guard lock(mutex_);
        state_.analyzing = false;
        state_.analysisTimer.cancel();
    }
    isAnalyzing_.set(false);
    Log::line("🎯", "CONTEXT STORE", "Stopped contextual analysis");
}

void ConversationContextStore::startSession() {
    const WallTime now = clock_.wallNow();
    {
        std::lock_guard lock(mutex_);
        // Only the start time is set under the lock; the clearing below happens after release.
        state_.sessionStartTime = now;
    }
    retrieval_.forget();
    summary_.set("");
    participants_.set({});
    topics_.set({});
    Log::line("🔄", "SESSION", "Started new conversation session at " + Dates::description(now));
    Log::line("🧹", "SESSION", "Cleared previous session data and caches");
}

void ConversationContextStore::analysisTimerFired() {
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
    // Queued on the serial processing queue behind storage work, and tracked so clean-up can
    // cancel it.
    processingQueue_.async(jobs_.track([this] { performContextualAnalysis(); }));
}

void ConversationContextStore::performContextualAnalysis() {
    Log::line("🎯", "CONTEXT STORE", "Performing 8-second contextual analysis");
    // When nothing is newer than the last analysed generation, the last result stands and the
    // model is not asked.
    const auto generation = generationToAnalyse();
    if (!generation) {
        Log::line("🔍", "CONTEXT STORE",
                  "No new segments since the last analysis - keeping the last result");
        return;
    }
    trackTask([this, generation = *generation](const CancellationToken& token) {
        deps_.deduplication.cleanupExpiredEntries();
        std::string summary;
        try {
            // A thrown summary error ends the task without recording the generation, so the next
            // tick retries the same window.
            summary = generateContextSummary();
        } catch (const std::exception& error) {
            Log::line("❌", "MEETING",
                      std::string("Analysis failed: ") + error.what() + " - keeping last state");
            onMain([] {
                Log::line("🔄", "CONTEXT STORE", "Maintaining last successful state after error");
            });
            return;
        }
        // Recorded only after a successful summary.
        recordAnalysed(generation);
        // A fresh read when a segment arrived since the summary's.
        const auto segments = getTemporallyWeightedSegments();
        const auto actions = deps_.engines.actions.generateIntegratedActions(segments);
        if (actions.empty()) {
            Log::line("⚠️", "2-PIPELINE",
                      "No contextual actions generated - waiting for more conversation context");
        }
        Log::line("✅", "2-PIPELINE",
                  "Both pipelines complete - summary + " + std::to_string(actions.size()) +
                      " actions generated");
        auto names = topicNames(segments);
        // A cancelled task has still recorded its generation but posts nothing.
        if (token.isCancelled()) return;
        // Results are copied into the main-loop task, since this worker's locals are gone by the
        // time it runs.
        onMain([this, summary, actions, segments, names = std::move(names)]() mutable {
            updateSmartPanelData(summary, actions, segments, std::move(names));
        });
    });
}

std::optional<std::uint64_t> ConversationContextStore::generationToAnalyse() {
    const std::uint64_t generation = retrieval_.generation();
    std::lock_guard lock(mutex_);
    // An unset optional compares unequal to any number, so the first tick always proceeds.
    if (state_.analysedGeneration == generation) return std::nullopt;
    return generation;
}

void ConversationContextStore::recordAnalysed(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    // Only moves forward, so a task that finishes after a newer one cannot lower it.
    if (!state_.analysedGeneration || *state_.analysedGeneration < generation) {
        state_.analysedGeneration = generation;
    }
}

std::string ConversationContextStore::generateContextSummary() {
    const auto segments = getTemporallyWeightedSegments();
    // A placeholder returned without calling the model, which still counts as analysed.
    if (segments.empty()) return "No recent conversation activity";
    Log::line(
        "📊", "CONTEXT STORE",
        "Using " + std::to_string(segments.size()) + " temporally weighted segments for summary");
    deps_.engines.topics.extractFromSegment(joinedTexts(segments), segments, extractionLimit);
    Log::line("🔄", "UNIFIED CONTEXT", "Redirecting to enhanced summary generation");
    // May throw; the task above catches it.
    return summarize_(segments);
}

std::vector<std::string> ConversationContextStore::topicNames(const Segments& segments) {
    std::vector<std::string> names;
    for (const auto& topic :
         deps_.engines.topics.extractTopicsWithPatterns(joinedTexts(segments)).topics) {
        names.push_back(topic.name);
    }
    return names;
}

void ConversationContextStore::updateSmartPanelData(const std::string& summary,
                                                    const std::vector<ContextualAction>& actions,
                                                    const Segments& segments,
                                                    std::vector<std::string> topics) {
    // Published values and the action subject are set only on the main loop.
    VELKO_ASSERT_MAIN_LOOP(loop_);
    summary_.set(summary);
    contextualActions_.send(actions);
    auto speakers = speakersOf(segments);
    // When pattern extraction finds no topics, keyword topics of the summary stand in.
    if (topics.empty()) topics = extractTopicsFromKeywords(summary);
    Log::line("🎯", "SMART PANEL DATA",
              "Updated: " + std::to_string(speakers.size()) + " participants, " +
                  std::to_string(topics.size()) + " topics");
    participants_.set(std::move(speakers));
    topics_.set(std::move(topics));
    // The summary serves as both the text and the analysed text for the keyword readings.
    notifyConversationUpdate(summary, summary);
    Log::line("📊", "MEETING", "8-second update: " + Text::prefix(summary, 50) + "...");
}

// The analysis record of a summary, with the keyword readings of `analysedText`.
void ConversationContextStore::notifyConversationUpdate(const std::string& summary,
                                                        const std::string& analysedText) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    // With no listener set, no analysis record is built.
    if (!onConversationUpdate) return;
    onConversationUpdate(ConversationAnalysis{summary,
                                              {},
                                              detectStageFromKeywords(analysedText),
                                              extractTopicsFromKeywords(analysedText),
                                              estimateSentiment(analysedText),
                                              clock_.wallNow()});
}

}  // namespace velko
