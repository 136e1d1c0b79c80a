#pragma once

#include <functional>

#include "memory/SegmentStorage.h"
#include "vectorstore/ChromaDBManager.h"

namespace velko {

// The vector-store client as the context store's storage. The client is looked up at each call,
// so that the process's client (which asks the store for its session) can be created after the
// store.
class ChromaSegmentStorage final : public SegmentStorage {
public:
    explicit ChromaSegmentStorage(std::function<ChromaDBManager&()> manager);

    std::string storeSegment(const std::string& text, const std::optional<std::string>& speaker,
                             WallTime timestamp, const SegmentMetadata& metadata) override;
    SegmentReplacement replaceSegment(const std::string& replacedId, const std::string& text,
                                      const std::optional<std::string>& speaker, WallTime timestamp,
                                      const SegmentMetadata& metadata) override;
    std::vector<ConversationSegment> getSessionSegments(const std::string& userId,
                                                        WallTime sessionStart, int limit) override;
    std::vector<ConversationSegment> memorySegmentsOfCurrentUser(WallTime cutoff) override;
    std::vector<ConversationSegment> queryRelevantSegments(const std::string& query,
                                                           int limit) override;
    void pruneSegments(WallTime cutoff) override;
    void endSessionWithCleanup(const std::string& sessionId) override;

private:
    std::function<ChromaDBManager&()> manager_;
};

}  // namespace velko
