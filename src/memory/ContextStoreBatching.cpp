/*
 * Groups pending transcript segments and hands them to tracked tasks for summarising.
 * addPendingSegment queues text under mutex_. startBatchTimer either drains at once or arms a
 * one-shot main-loop timer that later calls processPendingBatch. processPendingBatch takes at most
 * batchSize segments out under the lock and re-arms the timer while any remain. processBatch
 * publishes a summary of the temporally weighted segments, plus a keyword analysis of the batch
 * text, on the main loop; if that throws, it sets a fallback summary instead. flushPendingSegments
 * drains everything into one text that is stored as a final batch.
 */
#include "memory/ConversationContextStore.h"
#include "memory/FallbackSummary.h"
#include "memory/analysis/KeywordFallbacks.h"
#include "platform/Log.h"
#include "platform/MainLoopAffinity.h"
#include "platform/text/Text.h"

namespace velko {
namespace {
// Caps how many weighted segments reach the summarizer: with 40 retrieved, only the first 15 are
// logged and summarised.
constexpr std::size_t summarySegmentLimit = 15;
}  // namespace

void ConversationContextStore::addPendingSegment(const std::string& text) {
    std::lock_guard lock(mutex_);
    state_.pendingSegments.push_back(text);
}

std::size_t ConversationContextStore::pendingSegmentCount() const {
    std::lock_guard lock(mutex_);
    return state_.pendingSegments.size();
}

bool ConversationContextStore::hasBatchTimer() const {
    std::lock_guard lock(mutex_);
    return state_.batchTimer.isActive();
}

// Returns at once on an empty queue, so a timer that fires after a flush does nothing.
void ConversationContextStore::processPendingBatch() {
    std::vector<std::string> batch;
    bool remaining = false;
    {
        std::lock_guard lock(mutex_);
        auto& pending = state_.pendingSegments;
        if (pending.empty()) return;
        // Takes min(batchSize, pending) from the front. If batchSize were 5 with 12 pending, 5 go
        // into the batch, 7 stay, and remaining is true.
        const auto end = pending.begin() + static_cast<long>(std::min(batchSize, pending.size()));
        batch.assign(pending.begin(), end);
        pending.erase(pending.begin(), end);
        remaining = !pending.empty();
    }
    // The batch is captured by value because it was already erased from the queue, and the task
    // starts after the lock is released, so processBatch never runs under mutex_.
    trackTask([this, batch](const CancellationToken&) { processBatch(batch); });
    // With startBatchTimer(false), a leftover of batchSize or more is drained again straight away;
    // a smaller leftover waits for the timer.
    if (remaining) startBatchTimer(false);
}

// The timer lives on the main loop whichever thread starts it.
void ConversationContextStore::startBatchTimer(bool immediate) {
    bool now = false;
    {
        std::lock_guard lock(mutex_);
        // Cancelling first means only one timer is ever armed, and a new call replaces its
        // deadline.
        state_.batchTimer.cancel();
        // Drains now when asked to, or when a full batch is already waiting; otherwise it waits up
        // to batchTimeout seconds for more segments.
        now = immediate || state_.pendingSegments.size() >= batchSize;
        if (!now) {
            state_.batchTimer = loop_.scheduleOnce(
                seconds(batchTimeout), lifetime_.guard([this] { processPendingBatch(); }));
        }
    }
    // Called after the lock is released because processPendingBatch locks mutex_ itself.
    if (now) processPendingBatch();
}

void ConversationContextStore::processBatch(const std::vector<std::string>& batch) {
    if (batch.empty()) return;
    const std::string batchText = Text::joined(batch, "\n");
    Log::line("🔄", "BATCH",
              "Processing " + std::to_string(batch.size()) + " segments in single API call");
    try {
        // The summary comes from generateBatchSummary, which reads weighted segments, not from the
        // batch itself; batchText only feeds the keyword analysis.
        const std::string summary = generateBatchSummary();
        Log::line("✅", "2-PIPELINE",
                  "Batch summary complete - actions deferred to coordinated pipeline");
        // summary_ and the update callback are touched only on the main loop, which
        // notifyConversationUpdate asserts.
        onMain([this, summary, batchText, count = batch.size()] {
            summary_.set(summary);
            notifyConversationUpdate(summary, batchText);
            Log::line("📊", "BATCH", "Processed " + std::to_string(count) + " segments efficiently");
        });
    } catch (const std::exception& error) {
        Log::line("❌", "BATCH", std::string("Batched analysis failed: ") + error.what());
        // On failure the fallback summary is built from the raw batch and the current participant
        // count.
        onMain([this, batch] {
            summary_.set(buildFallbackSummary(batch, participants_.get().size()));
        });
    }
}

std::string ConversationContextStore::generateBatchSummary() {
    auto segments = getTemporallyWeightedSegments();
    // Keeps the first summarySegmentLimit segments in the order retrieval returned them.
    if (segments.size() > summarySegmentLimit) segments.resize(summarySegmentLimit);
    Log::line("🎯", "DEBUG RETRIEVAL",
              "Retrieved " + std::to_string(segments.size()) + " segments for summary:");
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Log::print("   [" + std::to_string(i) + "] Speaker: '" +
                   segments[i].speaker.value_or("unknown") + "' | Text: '" +
                   Text::prefix(segments[i].text, 80) + "...'");
    }
    // With no segments, summarize_ is not called and a fixed placeholder is returned.
    if (segments.empty()) {
        Log::line("🎯", "DEBUG RETRIEVAL", "WARNING: No recent segments found!");
        return "No recent conversation activity";
    }
    return summarize_(segments);
}

// The analysis record of a summary, with the keyword readings of `analysedText`.
void ConversationContextStore::notifyConversationUpdate(const std::string& summary,
                                                        const std::string& analysedText) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    // Without a listener, no keyword analysis is run at all.
    if (!onConversationUpdate) return;
    // The second field is left empty; stage, topics and sentiment all come from the keyword
    // readings of the same text.
    onConversationUpdate(ConversationAnalysis{summary,
                                              {},
                                              detectStageFromKeywords(analysedText),
                                              extractTopicsFromKeywords(analysedText),
                                              estimateSentiment(analysedText),
                                              clock_.wallNow()});
}

void ConversationContextStore::flushPendingSegments() {
    std::string joined;
    {
        std::lock_guard lock(mutex_);
        if (state_.pendingSegments.empty()) return;
        // Joined with spaces here, but with newlines in processBatch.
        joined = Text::joined(state_.pendingSegments, " ");
        state_.pendingSegments.clear();
    }
    // The store runs as a tracked task, outside the lock; its failure is only logged by
    // storeFinalBatch.
    trackTask([this, joined](const CancellationToken&) { storeFinalBatch(joined); });
}

}  // namespace velko
