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

    // Told, on the writing thread and under the store's lock (so keep it short and leave the
    // store alone), each time the store starts holding segments (true) or is left empty (false).
    // Set it once, before the store is used.
    void onOccupancyChange(std::function<void(bool holdsSegments)> handler) {
        occupancyChanged_ = std::move(handler);
    }

private:
    // Runs `change` on the list and tells of a change between empty and not.
    template <class Change>
    auto writeTelling(Change change);

    Guarded<std::vector<ConversationSegment>> segments_;
    std::function<void(bool holdsSegments)> occupancyChanged_;
};

}  // namespace velko
