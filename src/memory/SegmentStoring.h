#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "insight/AnalysisEngines.h"
#include "memory/ConsolidationRules.h"
#include "memory/MemoryPruning.h"
#include "memory/PendingBatches.h"
#include "memory/SegmentStorage.h"
#include "memory/WeightedRetrieval.h"
#include "model/CurrentUserProvider.h"
#include "platform/BackgroundJobs.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/SerialQueue.h"
#include "platform/TaskPool.h"
#include "speech/ParticipantManager.h"
#include "vectorstore/ConversationSessionSource.h"

namespace velko {

class InputValidator;

// Puts the transcript text of the call into the vector store: checks the signed-in user and the
// text, names the speaker, and then, one segment at a time on its own queue, merges incremental
// speech into the segment stored before it (at most one merge every 1.5 s) or stores a new
// segment with its topics and entities. What a user said and is still queued when they leave is
// dropped: each segment is checked against the user once more right before its request is sent.
// Any thread; the published topics change on the main loop.
class SegmentStoring {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        // The store's jobs: its clean-up cancels them and its end waits for them.
        BackgroundJobs& jobs;
        // The store's queue, shared with the analysis cycle: segments are checked there in the
        // order they came.
        SerialQueue& processingQueue;
        CurrentUserProvider& users;
        // Checks and cleans the text and the speaker before anything is stored.
        const InputValidator& validator;
        ParticipantManager& participants;
        SegmentStorage& storage;
        TopicEntityExtractor& topics;
        TopicEvolutionTracker& evolution;
        const ConversationSessionSource& sessions;
        MemoryPruning& pruning;
        PendingBatches& batches;
        WeightedRetrieval& retrieval;
        // The names of the people heard, which a new speaker joins.
        Published<std::vector<std::string>>& participantNames;
        // Told of a segment that could not be stored at all; main thread.
        const std::function<void(const std::exception&)>& onError;
    };

    static constexpr std::size_t minSegmentLength = 10;
    static constexpr double consolidationThrottleInterval = 1.5;

    explicit SegmentStoring(Dependencies dependencies);

    // Never fails; refusals are logged.
    void storeConversationSegment(const std::string& text,
                                  const std::optional<std::string>& speaker, WallTime timestamp);
    // The last segment stored or consolidated.
    std::optional<StoredSegmentRecord> lastStoredSegment() const;
    // What was still queued for the batched analysis when the session ended. Pool worker.
    void storeFinalBatch(const std::string& text);
    // The user left: whatever they said that is still queued is dropped, and the next segment
    // is not merged into theirs.
    void endAccount();
    // Empties the published topics and entities: their session or their user has gone.
    void forgetTopics();
    // Waits until the segments handed to consolidation so far are stored. Not on the main loop,
    // nor on the consolidation queue.
    void waitForQueuedSegments();

    // The topics and entities of the last segment stored, and whether they are being extracted.
    const Published<std::vector<ExtractedTopic>>& currentTopics() const { return currentTopics_; }
    const Published<std::vector<ExtractedEntity>>& currentEntities() const {
        return currentEntities_;
    }
    const Published<bool>& isAnalyzingTopics() const { return isAnalyzingTopics_; }

private:
    struct State {
        std::optional<StoredSegmentRecord> lastStoredSegment;
        std::optional<TimePoint> lastConsolidationTime;
        // Bumped whenever a user leaves: what that user said and is still queued is dropped.
        std::uint64_t accountGeneration = 0;
    };

    // Whose words a queued segment is: the account number read before the user was checked, and
    // that user.
    struct Owner {
        std::uint64_t account;
        std::string userId;
    };

    void storeValidated(const std::string& text, const std::optional<std::string>& rawSpeaker,
                        const std::optional<std::string>& speaker, WallTime timestamp,
                        const Owner& owner);
    void consolidate(const std::string& text, const std::optional<std::string>& speaker,
                     WallTime timestamp, const Owner& owner);
    // Whether the user a queued segment was said by is still the one signed in.
    bool isOwnedByCurrentUser(const Owner& owner) const;
    // The same; logs a drop.
    bool isSameAccount(const Owner& owner) const;
    // Right before a request is sent: throws when the owner has left since.
    void confirmOwner(const Owner& owner) const;
    void smartConsolidate(const std::string& text, const std::optional<std::string>& speaker,
                          WallTime timestamp, const Owner& owner);
    std::optional<std::string> updateExistingSegment(const std::string& previousId,
                                                     const std::string& text,
                                                     const std::optional<std::string>& speaker,
                                                     WallTime timestamp, const Owner& owner);
    std::string storeSegmentWithTopicExtraction(const std::string& text,
                                                const std::optional<std::string>& speaker,
                                                WallTime timestamp, const Owner& owner);
    std::string storeAfterTopicFailure(const std::string& text,
                                       const std::optional<std::string>& speaker,
                                       WallTime timestamp, const Owner& owner);
    SegmentMetadata newSegmentMetadata(const TopicExtraction& extraction) const;
    void reportStorageFailure(const std::exception& error);
    void invalidateTemporalCache(const char* reason);
    void onMain(std::function<void()> task);

    Dependencies deps_;
    Clock& clock_;
    mutable std::mutex mutex_;
    State state_;
    Published<std::vector<ExtractedTopic>> currentTopics_;
    Published<std::vector<ExtractedEntity>> currentEntities_;
    Published<bool> isAnalyzingTopics_;
    SerialQueue consolidationQueue_;
    Lifetime lifetime_;
};

}  // namespace velko
