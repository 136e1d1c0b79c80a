/*
 * Keeps the store's in-memory data within bounds. checkMemoryUsage is rate-limited by two time
 * stamps kept under mutex_, one for memoryCheckInterval and one for pruningInterval. It estimates
 * megabytes from pending segments, participants, topics and the summary, and above
 * maxMemoryUsageMB it runs performIntelligentPruning as a tracked task. When pruningInterval has
 * passed, it also runs performScheduledPruning in the background. Intelligent pruning trims
 * pending segments under the lock, shortens the summary and participant list on the main loop, and
 * asks storage to drop segments older than the retention period. Scheduled pruning cleans caches
 * and trims topics.
 */
#include <algorithm>
#include <chrono>

#include "memory/ConversationContextStore.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

constexpr std::size_t prunedPendingKept = 25;
constexpr std::size_t summaryCompressAbove = 2000;
constexpr std::size_t summaryKept = 1000;
constexpr std::size_t participantsPruneAbove = 20;
constexpr std::size_t participantsKept = 10;
constexpr std::size_t topicsPruneFrom = 51;
constexpr std::size_t topicsKept = 25;
constexpr std::size_t bytesPerMegabyte = 1048576;
// Added to every estimate, so an empty store still reports 10 MB.
constexpr int baseMegabytes = 10;

std::size_t bytesOf(const std::vector<std::string>& texts) {
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text.size();
    return bytes;
}

// Counts no further than needed: the summary may be megabytes long.
bool isLongerThan(const std::string& text, std::size_t characters) {
    // A string of N bytes holds at most N characters, so a byte size at or below the limit settles
    // the answer without counting. Otherwise only the first characters+1 characters are counted:
    // 3000 bytes of two-byte characters count 1500, which is not longer than 2000.
    return text.size() > characters &&
           Text::characterCount(Text::prefix(text, characters + 1)) > characters;
}

// Keeps the last count entries in order: 30 entries with count 25 lose the first 5.
std::vector<std::string> lastEntries(std::vector<std::string> list, std::size_t count) {
    if (list.size() > count) list.erase(list.begin(), list.end() - static_cast<long>(count));
    return list;
}

}  // namespace

void ConversationContextStore::checkMemoryUsage() {
    const TimePoint now = clock_.now();
    bool checkMemory = false;
    bool prune = false;
    {
        std::lock_guard lock(mutex_);
        // Both stamps are tested and advanced inside one lock, so concurrent callers cannot both
        // trigger the same check.
        if (toSeconds(now - state_.lastMemoryCheck) > memoryCheckInterval) {
            state_.lastMemoryCheck = now;
            checkMemory = true;
        }
        if (toSeconds(now - state_.lastPruningTime) > pruningInterval) {
            state_.lastPruningTime = now;
            prune = true;
        }
    }
    if (checkMemory) {
        const int estimate = estimateMemoryUsage();
        // The check runs only on the memoryCheckInterval tick; pruning is triggered only when the
        // estimate exceeds the limit.
        if (estimate > maxMemoryUsageMB) {
            Log::line("⚠️", "MEMORY",
                      "Usage: " + std::to_string(estimate) + "MB > " +
                          std::to_string(maxMemoryUsageMB) + "MB - triggering pruning");
            trackTask([this](const CancellationToken&) { performIntelligentPruning(); });
        }
    }
    if (prune) runInBackground([this] { performScheduledPruning(); }, TaskPriority::background);
}

int ConversationContextStore::estimateMemoryUsage() const {
    std::size_t bytes = 0;
    {
        std::lock_guard lock(mutex_);
        bytes = bytesOf(state_.pendingSegments);
    }
    bytes += bytesOf(participants_.get()) + bytesOf(topics_.get()) + summary_.get().size();
    // Integer division floors the value: 3.5 MB of text counts as 3, so the estimate is 13.
    return static_cast<int>(bytes / bytesPerMegabyte) + baseMegabytes;
}

void ConversationContextStore::performIntelligentPruning() {
    Log::line("🧹", "MEMORY", "Starting intelligent pruning...");
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        auto& pending = state_.pendingSegments;
        if (pending.size() > maxPendingSegments) {
            // Computed before trimming, because lastEntries leaves only prunedPendingKept entries
            // behind.
            dropped = pending.size() - prunedPendingKept;
            pending = lastEntries(std::move(pending), prunedPendingKept);
        }
    }
    if (dropped > 0) {
        Log::line("🗑️", "MEMORY",
                  "Pruned " + std::to_string(dropped) + " pending segments, kept " +
                      std::to_string(prunedPendingKept) + " recent ones");
    }
    // Measured off the main loop, then measured again on the main loop, because the summary can
    // change before the closure runs.
    if (isLongerThan(summary_.get(), summaryCompressAbove)) {
        onMain([this] {
            const std::string summary = summary_.get();
            if (!isLongerThan(summary, summaryCompressAbove)) return;
            // Keeps the first summaryKept characters and marks the cut with an ellipsis.
            summary_.set(Text::prefix(summary, summaryKept) + "...");
        });
        Log::line("📝", "MEMORY", "Compressed conversation summary");
    }
    if (participants_.get().size() > participantsPruneAbove) {
        // Keeps the participants added last, in their existing order.
        onMain([this] { participants_.set(lastEntries(participants_.get(), participantsKept)); });
        Log::line("👥", "MEMORY", "Pruned participant list to 10 most recent");
    }
    // Segments older than conversationRetentionDays, counted from wall time, are passed to
    // storage; a failure there is only logged.
    const WallTime cutoff = clock_.wallNow() - std::chrono::days(conversationRetentionDays);
    try {
        deps_.storage.pruneSegments(cutoff);
        Log::line("✅", "MEMORY", "Intelligent pruning completed");
    } catch (const std::exception& error) {
        Log::line("❌", "MEMORY", std::string("Pruning failed: ") + error.what());
    }
}

void ConversationContextStore::performScheduledPruning() {
    deps_.caches.performCleanup();
    if (topics_.get().size() >= topicsPruneFrom) {
        onMain([this] {
            // Rechecked on the main loop for the same reason as the summary: the list may have
            // shrunk since the first test.
            if (topics_.get().size() < topicsPruneFrom) return;
            topics_.set(lastEntries(topics_.get(), topicsKept));
        });
        Log::line("🏷️", "MEMORY", "Pruned topic list to 25 most recent");
    }
    Log::line("🧹", "MEMORY", "Scheduled pruning completed");
}

}  // namespace velko
