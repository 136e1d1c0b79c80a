#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "memory/SegmentStorage.h"
#include "memory/analysis/ContextCacheManager.h"
#include "platform/BackgroundJobs.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/TaskPool.h"

namespace velko {

// Keeps the conversation memory within its bound: at most once a minute it estimates what the
// store holds and, above the limit, trims the queued texts, the summary and the participants and
// prunes old segments from the vector store; every five minutes it cleans the caches and trims
// the topics. Any thread; the published lists change on the main loop; the pruning itself runs on
// pool workers tracked by the store's jobs.
class MemoryPruning {
public:
    using Texts = std::vector<std::string>;

    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        BackgroundJobs& jobs;
        SegmentStorage& storage;
        ContextCacheManager& caches;
        // Runs its argument on the texts queued for analysis, under the store's lock.
        std::function<void(const std::function<void(Texts&)>&)> withPending;
        Published<std::string>& summary;
        Published<Texts>& participants;
        Published<Texts>& topics;
    };

    static constexpr std::size_t maxPendingSegments = 50;
    static constexpr int maxMemoryUsageMB = 40;
    static constexpr int conversationRetentionDays = 7;
    static constexpr double memoryCheckInterval = 60.0;
    static constexpr double pruningInterval = 300.0;

    explicit MemoryPruning(Dependencies dependencies);

    // On the storing path: starts whichever pruning is due.
    void checkMemoryUsage();
    int estimateMemoryUsage() const;

private:
    void performIntelligentPruning();
    void performScheduledPruning();
    void onMain(std::function<void()> task);

    Dependencies deps_;
    Clock& clock_;
    std::mutex mutex_;
    TimePoint lastMemoryCheck_;
    TimePoint lastPruningTime_;
    Lifetime lifetime_;
};

}  // namespace velko
