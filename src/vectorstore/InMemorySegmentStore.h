#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "model/ConversationSegment.h"
#include "platform/Guarded.h"

namespace velko {

// The segments kept in memory while the server cannot be used, oldest first (insertion order),
// at most `capacity`: beyond it the earliest added are dropped. Safe from any thread.
class InMemorySegmentStore {
public:
    static constexpr std::size_t capacity = 500;

    void add(ConversationSegment segment);
    // Drops the segments `remove` answers true for; answers how many went.
    std::size_t removeIf(const std::function<bool(const ConversationSegment&)>& remove);

    std::vector<ConversationSegment> snapshot() const { return segments_.get(); }
    std::size_t count() const;

private:
    Guarded<std::vector<ConversationSegment>> segments_;
};

}  // namespace velko
