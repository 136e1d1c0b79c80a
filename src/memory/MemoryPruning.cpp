/*
 * Estimates how much text the conversation store holds and trims it when one of two intervals has
 * passed. checkMemoryUsage claims each interval under mutex_ by moving its timestamp, so
 * concurrent callers start at most one check and one scheduled pruning per interval, and posts the
 * actual work to pool workers through the jobs tracker. Workers read the published lists directly
 * but write them only through onMain. Where a list could change between the worker's read and the
 * main-loop write, the condition is checked again on the main loop. The queued texts are trimmed
 * through withPending, under the store's lock.
 */
#include <algorithm>
#include <chrono>

#include "memory/MemoryPruning.h"

#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

constexpr std::size_t prunedPendingKept = 25;
constexpr std::size_t summaryCompressAbove = 2000;
constexpr std::size_t summaryKept = 1000;
constexpr std::size_t participantsPruneAbove = 20;
constexpr std::size_t participantsKept = 10;
// Used with >=, so topics are trimmed once there are more than 50 of them.
constexpr std::size_t topicsPruneFrom = 51;
constexpr std::size_t topicsKept = 25;
// A megabyte here is 2^20 bytes.
constexpr std::size_t bytesPerMegabyte = 1048576;
// Added to every estimate, so an empty store estimates 10 MB and pruning starts once about 31 MB
// of text is held (31 + 10 = 41 > 40).
constexpr int baseMegabytes = 10;

// Sums byte sizes, not characters, so multibyte text counts more than its length in characters.
std::size_t bytesOf(const std::vector<std::string>& texts) {
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text.size();
    return bytes;
}

// Counts no further than needed: the summary may be megabytes long.
bool isLongerThan(const std::string& text, std::size_t characters) {
    // The size test in bytes is cheap and runs first; only when it passes is a prefix of
    // characters + 1 counted.
    return text.size() > characters &&
           Text::characterCount(Text::prefix(text, characters + 1)) > characters;
}

// Keeps the last `count` entries in their order; a shorter list comes back unchanged. Example: 30
// entries and count 25 erase the first 5.
std::vector<std::string> lastEntries(std::vector<std::string> list, std::size_t count) {
    if (list.size() > count) list.erase(list.begin(), list.end() - static_cast<long>(count));
    return list;
}

}  // namespace

// deps_ is declared before clock_, so it is already moved in when clock_ reads deps_.loop. Both
// timestamps start at construction, so the first check comes only after 60 s and the first
// scheduled pruning after 300 s.
MemoryPruning::MemoryPruning(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      clock_(deps_.loop.clock()),
      lastMemoryCheck_(clock_.now()),
      lastPruningTime_(lastMemoryCheck_) {}

void MemoryPruning::checkMemoryUsage() {
    const TimePoint now = clock_.now();
    bool checkMemory = false;
    bool prune = false;
    {
        std::lock_guard lock(mutex_);
        // Strictly greater: a call exactly 60 s after the last check does not count as due.
        if (toSeconds(now - lastMemoryCheck_) > memoryCheckInterval) {
            lastMemoryCheck_ = now;
            checkMemory = true;
        }
        if (toSeconds(now - lastPruningTime_) > pruningInterval) {
            lastPruningTime_ = now;
            prune = true;
        }
    }
    // The estimate runs outside mutex_, so this lock is not held while withPending takes the
    // store's lock.
    if (checkMemory) {
        const int estimate = estimateMemoryUsage();
        if (estimate > maxMemoryUsageMB) {
            Log::line("⚠️", "MEMORY",
                      "Usage: " + std::to_string(estimate) + "MB > " +
                          std::to_string(maxMemoryUsageMB) + "MB - triggering pruning");
            deps_.jobs.postCancellable(
                deps_.pool, [this](const CancellationToken&) { performIntelligentPruning(); });
        }
    }
    if (prune) {
        deps_.jobs.post(
            deps_.pool, [this] { performScheduledPruning(); }, TaskPriority::background);
    }
}

int MemoryPruning::estimateMemoryUsage() const {
    std::size_t bytes = 0;
    deps_.withPending([&bytes](const Texts& pending) { bytes = bytesOf(pending); });
    bytes += bytesOf(deps_.participants.get()) + bytesOf(deps_.topics.get()) +
             deps_.summary.get().size();
    // Integer division truncates. Example: 5.9 MB of text gives 5 + 10 = 15.
    return static_cast<int>(bytes / bytesPerMegabyte) + baseMegabytes;
}

void MemoryPruning::performIntelligentPruning() {
    Log::line("🧹", "MEMORY", "Starting intelligent pruning...");
    std::size_t dropped = 0;
    deps_.withPending([&dropped](Texts& pending) {
        // Nothing is dropped at 50 or fewer. Example: 60 queued drops the oldest 35 and keeps the
        // newest 25.
        if (pending.size() > maxPendingSegments) {
            dropped = pending.size() - prunedPendingKept;
            pending = lastEntries(std::move(pending), prunedPendingKept);
        }
    });
    if (dropped > 0) {
        Log::line("🗑️", "MEMORY",
                  "Pruned " + std::to_string(dropped) + " pending segments, kept " +
                      std::to_string(prunedPendingKept) + " recent ones");
    }
    // The first test runs on the worker. It is repeated on the main loop because the summary may
    // have changed before the posted task runs.
    if (isLongerThan(deps_.summary.get(), summaryCompressAbove)) {
        onMain([this] {
            const std::string summary = deps_.summary.get();
            if (!isLongerThan(summary, summaryCompressAbove)) return;
            // Keeps the head of the summary (its first 1000 characters) and marks the cut with
            // "...".
            deps_.summary.set(Text::prefix(summary, summaryKept) + "...");
        });
        Log::line("📝", "MEMORY", "Compressed conversation summary");
    }
    // Not rechecked on the main loop; lastEntries leaves a list of 10 or fewer unchanged anyway.
    // Example: 23 participants keep the last 10.
    if (deps_.participants.get().size() > participantsPruneAbove) {
        onMain([this] {
            deps_.participants.set(lastEntries(deps_.participants.get(), participantsKept));
        });
        Log::line("👥", "MEMORY", "Pruned participant list to 10 most recent");
    }
    // Segments older than seven days before the current wall time are removed. A storage error is
    // caught and logged, so it does not escape the pool job.
    const WallTime cutoff = clock_.wallNow() - std::chrono::days(conversationRetentionDays);
    try {
        deps_.storage.pruneSegments(cutoff);
        Log::line("✅", "MEMORY", "Intelligent pruning completed");
    } catch (const std::exception& error) {
        Log::line("❌", "MEMORY", std::string("Pruning failed: ") + error.what());
    }
}

void MemoryPruning::performScheduledPruning() {
    deps_.caches.performCleanup();
    // Checked first on the worker, so that nothing is posted when the topics are few.
    if (deps_.topics.get().size() >= topicsPruneFrom) {
        onMain([this] {
            if (deps_.topics.get().size() < topicsPruneFrom) return;
            deps_.topics.set(lastEntries(deps_.topics.get(), topicsKept));
        });
        Log::line("🏷️", "MEMORY", "Pruned topic list to 25 most recent");
    }
    Log::line("🧹", "MEMORY", "Scheduled pruning completed");
}

// Every write to a published list goes through here, so it happens on the main loop. The task is
// wrapped by lifetime_.guard before it is posted.
void MemoryPruning::onMain(std::function<void()> task) {
    deps_.loop.post(lifetime_.guard(std::move(task)));
}

}  // namespace velko
