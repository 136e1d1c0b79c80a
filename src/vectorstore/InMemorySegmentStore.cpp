/*
 * Holds the fallback segment list in a Guarded vector: add appends, restore puts an earlier run's
 * segments in front, and both trim the front so at most capacity remain. Changes happen inside
 * segments_.write, and the change handler runs only after that call has returned.
 */
#include "vectorstore/InMemorySegmentStore.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/Log.h"

namespace velko {
namespace {

// Drops from the front, where the earliest added sit; for example, 503 segments lose the first 3.
void applyCap(std::vector<ConversationSegment>& segments) {
    if (segments.size() <= InMemorySegmentStore::capacity) return;
    Log::line("⚠️", "MEMORY",
              "Trimming in-memory segments from " + std::to_string(segments.size()) + " to " +
                  std::to_string(InMemorySegmentStore::capacity));
    const auto excess =
        static_cast<std::ptrdiff_t>(segments.size() - InMemorySegmentStore::capacity);
    segments.erase(segments.begin(), segments.begin() + excess);
}

}  // namespace

void InMemorySegmentStore::add(ConversationSegment segment) {
    segments_.write([&](auto& segments) {
        segments.push_back(std::move(segment));
        applyCap(segments);
    });
    notifyChange();
}

std::size_t InMemorySegmentStore::removeIf(
    const std::function<bool(const ConversationSegment&)>& remove) {
    const auto removed =
        segments_.write([&](auto& segments) { return std::erase_if(segments, remove); });
    if (removed > 0) notifyChange();
    return removed;
}

void InMemorySegmentStore::restore(std::vector<ConversationSegment> restored) {
    segments_.write([&](auto& segments) {
        // Restored segments go before the current ones, so when the cap trims, they are the first
        // to be dropped.
        segments.insert(segments.begin(), std::make_move_iterator(restored.begin()),
                        std::make_move_iterator(restored.end()));
        applyCap(segments);
    });
}

void InMemorySegmentStore::notifyChange() const {
    if (changed_) changed_();
}

std::size_t InMemorySegmentStore::count() const {
    return segments_.read([](const auto& segments) { return segments.size(); });
}

}  // namespace velko
