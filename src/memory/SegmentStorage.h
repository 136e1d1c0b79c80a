#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/ConversationSegment.h"
#include "platform/Clock.h"
#include "vectorstore/ChromaDBManager.h"

namespace velko {

// What the context store needs of the vector store. Every call blocks: call from pool workers.
class SegmentStorage {
public:
    virtual ~SegmentStorage() = default;

    // The stored segment's id. May throw.
    virtual std::string storeSegment(const std::string& text,
                                     const std::optional<std::string>& speaker, WallTime timestamp,
                                     const SegmentMetadata& metadata) = 0;
    // Stores the merged text first and only then removes `replacedId`, so a failure never loses
    // the text. Answers the new id and whether the old segment went. May throw.
    virtual SegmentReplacement replaceSegment(const std::string& replacedId,
                                              const std::string& text,
                                              const std::optional<std::string>& speaker,
                                              WallTime timestamp,
                                              const SegmentMetadata& metadata) = 0;
    // The user's segments of the current session (started when there is none). May throw.
    virtual std::vector<ConversationSegment> getSessionSegments(const std::string& userId,
                                                                WallTime sessionStart,
                                                                int limit) = 0;
    // The signed-in user's segments kept in memory since `cutoff`, newest first; none when
    // nobody is signed in.
    virtual std::vector<ConversationSegment> memorySegmentsOfCurrentUser(WallTime cutoff) = 0;
    // Segments related to `query`, through the client's query cache.
    virtual std::vector<ConversationSegment> queryRelevantSegments(const std::string& query,
                                                                   int limit) = 0;
    // Removes the segments older than `cutoff`. May throw.
    virtual void pruneSegments(WallTime cutoff) = 0;
    // Sweeps the other sessions' segments in the background; returns at once.
    virtual void endSessionWithCleanup(const std::string& sessionId) = 0;
};

}  // namespace velko
