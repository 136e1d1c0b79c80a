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
    // Takes back what an earlier run held, before anything else is added; tells no one.
    void restore(std::vector<ConversationSegment> segments);

    // Called after every add and every removal that removed something, on the thread that made
    // it, with no lock held. Set it before the store is shared.
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

    std::vector<ConversationSegment> snapshot() const { return segments_.get(); }
    std::size_t count() const;

private:
    void notifyChange() const;

    Guarded<std::vector<ConversationSegment>> segments_;
    std::function<void()> changed_;
};

}  // namespace velko
