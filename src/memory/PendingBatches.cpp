/*
 * Queues texts under mutex_ and turns them into batches of at most batchSize. startBatchTimer
 * either processes at once, when asked to or when a full batch is waiting, or arms a single
 * one-shot main-loop timer for batchTimeout. processPendingBatch takes the oldest texts off the
 * queue, notes the account generation, posts processBatch to a pool worker and re-arms the timer
 * while texts remain. The worker publishes a summary, or a fallback after an error, on the main
 * loop, and only while that generation is still current. flush stores whatever is left as one
 * text.
 */
#include "memory/PendingBatches.h"

#include <algorithm>

#include "memory/FallbackSummary.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {
namespace {
// At most 15 of the segments returned by recentSegments go into a summary, taken from the front of
// the list in its returned order.
constexpr std::size_t summarySegmentLimit = 15;
}  // namespace

PendingBatches::PendingBatches(Dependencies dependencies) : deps_(std::move(dependencies)) {}

void PendingBatches::add(const std::string& text) {
    std::lock_guard lock(mutex_);
    pending_.push_back(text);
}

std::size_t PendingBatches::count() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

bool PendingBatches::hasBatchTimer() const {
    std::lock_guard lock(mutex_);
    return timer_.isActive();
}

void PendingBatches::clear() {
    std::lock_guard lock(mutex_);
    pending_.clear();
}

void PendingBatches::cancelTimer() {
    std::lock_guard lock(mutex_);
    timer_.cancel();
}

void PendingBatches::withPending(const std::function<void(Texts&)>& use) {
    std::lock_guard lock(mutex_);
    use(pending_);
}

void PendingBatches::processPendingBatch() {
    Texts batch;
    bool remaining = false;
    std::uint64_t account = 0;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return;
        // Read under the same lock that removes the batch, so each batch is tied to the generation
        // current when it left the queue.
        account = deps_.account.current();
        // Example: 7 queued give a batch of 5 and leave 2, so remaining is true.
        const auto end = pending_.begin() + static_cast<long>(std::min(batchSize, pending_.size()));
        batch.assign(pending_.begin(), end);
        pending_.erase(pending_.begin(), end);
        remaining = !pending_.empty();
    }
    // The batch and the generation are copied into the job; the cancellation token is not
    // consulted.
    deps_.jobs.postCancellable(deps_.pool, [this, batch, account](const CancellationToken&) {
        processBatch(batch, account);
    });
    // Runs after the lock is released, because startBatchTimer locks the same non-recursive
    // mutex_. With fewer than 5 left it arms the timer again.
    if (remaining) startBatchTimer(false);
}

// The timer lives on the main loop whichever thread starts it.
void PendingBatches::startBatchTimer(bool immediate) {
    bool now = false;
    {
        std::lock_guard lock(mutex_);
        // Cancelling first keeps at most one timer armed; each call restarts the 15 s wait.
        timer_.cancel();
        // Example: 5 texts queued with immediate false still process now.
        now = immediate || pending_.size() >= batchSize;
        if (!now) {
            timer_ = deps_.loop.scheduleOnce(seconds(batchTimeout),
                                             lifetime_.guard([this] { processPendingBatch(); }));
        }
    }
    // Called outside the lock, since processPendingBatch locks mutex_ itself.
    if (now) processPendingBatch();
}

void PendingBatches::processBatch(const Texts& batch, std::uint64_t account) {
    if (batch.empty()) return;
    // The summary is generated from recentSegments, not from the batch; the joined batch text only
    // reaches notifyUpdate.
    const std::string batchText = Text::joined(batch, "\n");
    Log::line("🔄", "BATCH",
              "Processing " + std::to_string(batch.size()) + " segments in single API call");
    try {
        const std::string summary = generateBatchSummary(account);
        Log::line("✅", "2-PIPELINE",
                  "Batch summary complete - actions deferred to coordinated pipeline");
        onMain([this, account, summary, batchText, count = batch.size()] {
            // A summary made for a generation that has since moved on is dropped without
            // publishing.
            if (!deps_.account.isCurrent(account)) return;
            deps_.summary.set(summary);
            deps_.notifyUpdate(summary, batchText);
            Log::line("📊", "BATCH", "Processed " + std::to_string(count) + " segments efficiently");
        });
    } catch (const std::exception& error) {
        Log::line("❌", "BATCH", std::string("Batched analysis failed: ") + error.what());
        // On any std::exception, the fallback is built from this batch's texts and the current
        // participant count, under the same generation check.
        onMain([this, account, batch] {
            if (!deps_.account.isCurrent(account)) return;
            deps_.summary.set(buildFallbackSummary(batch, deps_.participants.get().size()));
        });
    }
}

std::string PendingBatches::generateBatchSummary(std::uint64_t account) {
    auto segments = deps_.recentSegments();
    if (segments.size() > summarySegmentLimit) segments.resize(summarySegmentLimit);
    Log::line("🎯", "DEBUG RETRIEVAL",
              "Retrieved " + std::to_string(segments.size()) + " segments for summary:");
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Log::print("   [" + std::to_string(i) + "] Speaker: '" +
                   segments[i].speaker.value_or("unknown") + "' | Text: '" +
                   Text::prefix(segments[i].text, 80) + "...'");
    }
    // With no recent segments the model is not called; this fixed text becomes the published
    // summary.
    if (segments.empty()) {
        Log::line("🎯", "DEBUG RETRIEVAL", "WARNING: No recent segments found!");
        return "No recent conversation activity";
    }
    return deps_.summarize(segments, account);
}

void PendingBatches::flush() {
    std::string joined;
    {
        std::lock_guard lock(mutex_);
        // An empty queue stores nothing. The texts are joined with spaces, unlike a batch's
        // newlines, and cleared under the lock, then stored outside it on the calling thread. The
        // timer is left as it is.
        if (pending_.empty()) return;
        joined = Text::joined(pending_, " ");
        pending_.clear();
    }
    deps_.storeFinalBatch(joined);
}

void PendingBatches::onMain(std::function<void()> task) {
    deps_.loop.post(lifetime_.guard(std::move(task)));
}

}  // namespace velko
