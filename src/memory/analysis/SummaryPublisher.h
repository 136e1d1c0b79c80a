#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "insight/ConversationStage.h"
#include "platform/Clock.h"

namespace velko {

// The context store's state that the enhanced summary reads and writes. A summary is published
// and recorded with the store's account number its segments were read under (it moves on
// whenever a user leaves or a conversation session ends), and the store drops it when that user
// has left or that session has ended since.
class SummaryPublisher {
public:
    virtual ~SummaryPublisher() = default;

    // Main thread. Publishes a fresh summary, and the orchestrated stage with it. The generator
    // calls this only after a successful model call; `stage` equals the published stage unless
    // the generator logged a stage change, so the store may skip assigning an equal stage.
    virtual void publishSummary(const std::string& summary, ConversationStage stage,
                                std::uint64_t account) = 0;

    // Any thread, under the store's own lock: the last generated summary and when it was made
    // (the store's lastGeneratedSummary / lastSummaryTimestamp).
    virtual void recordGeneratedSummary(const std::string& summary, WallTime at,
                                        std::uint64_t account) = 0;

    // Any thread: the published stage as it stands.
    virtual ConversationStage currentConversationStage() const = 0;

    // Any thread: the published participants.
    virtual std::vector<std::string> activeParticipants() const = 0;
};

}  // namespace velko
