#pragma once

#include <optional>
#include <string>

#include "platform/Clock.h"

namespace velko {

// What the speech manager needs of the conversation memory (the context store and the vector
// store). Calls may come from the main thread and from worker tasks.
class ConversationMemory {
public:
    virtual ~ConversationMemory() = default;

    // Stores one utterance as a conversation segment; refusals are the memory's own business.
    virtual void storeConversationSegment(const std::string& text,
                                          const std::optional<std::string>& speaker,
                                          WallTime timestamp) = 0;
    // Starts the periodic analysis cycle unless it runs.
    virtual void startContextualAnalysis() = 0;
    virtual void stopContextualAnalysis() = 0;
    // Looks up stored segments related to `query` (through the query cache); the answer is not
    // needed here. Blocking: worker tasks only.
    virtual void queryRelevantSegments(const std::string& query, int limit) = 0;
};

}  // namespace velko
