#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "memory/AccountGeneration.h"
#include "model/ConversationSegment.h"
#include "platform/BackgroundJobs.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/TaskPool.h"

namespace velko {

// The texts queued for the batched analysis: five at a time, or 15 s after the first, they become
// one summary on a pool worker; what is left when a session ends is stored as its final batch.
// Any thread; the timer lives on the main loop whichever thread starts it, and the summary is
// published there.
class PendingBatches {
public:
    using Texts = std::vector<std::string>;
    using Segments = std::vector<ConversationSegment>;

    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        BackgroundJobs& jobs;
        // The store's: a batch's summary is dropped when its user has left or its session ended.
        AccountGeneration& account;
        // The weighted window a summary reads. Blocks.
        std::function<Segments()> recentSegments;
        // The model's summary of some segments, for the account they were read for. Blocks;
        // throws the model's error.
        std::function<std::string(const Segments&, std::uint64_t account)> summarize;
        // Tells the store's listeners of a summary and the text it was made from. Main thread.
        std::function<void(const std::string& summary, const std::string& analysedText)>
            notifyUpdate;
        // Stores what was still queued when the session ended. Blocks.
        std::function<void(const std::string& text)> storeFinalBatch;
        Published<std::string>& summary;
        Published<Texts>& participants;
    };

    static constexpr std::size_t batchSize = 5;
    static constexpr double batchTimeout = 15.0;

    explicit PendingBatches(Dependencies dependencies);

    void add(const std::string& text);
    std::size_t count() const;
    void processPendingBatch();
    void startBatchTimer(bool immediate);
    bool hasBatchTimer() const;
    // Stores what is queued as the session's final batch, on the calling worker: the session's
    // end waits for it, so it is stored before the session is let go. Blocks.
    void flush();
    // Drops what is queued: a session began, or its user left.
    void clear();
    void cancelTimer();
    // Runs `use` on the queued texts under the lock.
    void withPending(const std::function<void(Texts&)>& use);

private:
    void processBatch(const Texts& batch, std::uint64_t account);
    std::string generateBatchSummary(std::uint64_t account);
    void onMain(std::function<void()> task);

    Dependencies deps_;
    mutable std::mutex mutex_;
    Texts pending_;
    TimerHandle timer_;
    Lifetime lifetime_;
};

}  // namespace velko
