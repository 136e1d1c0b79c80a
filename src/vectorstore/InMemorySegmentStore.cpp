#include "vectorstore/InMemorySegmentStore.h"

#include <algorithm>
#include <string>

#include "platform/Log.h"

namespace velko {
namespace {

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

// The change is told under the lock, so that two writers cannot tell theirs out of order.
template <class Change>
auto InMemorySegmentStore::writeTelling(Change change) {
    return segments_.write([&](auto& segments) {
        const bool wasEmpty = segments.empty();
        auto answer = change(segments);
        if (wasEmpty != segments.empty() && occupancyChanged_) occupancyChanged_(wasEmpty);
        return answer;
    });
}

void InMemorySegmentStore::add(ConversationSegment segment) {
    writeTelling([&](auto& segments) {
        segments.push_back(std::move(segment));
        applyCap(segments);
        return true;
    });
}

std::size_t InMemorySegmentStore::removeIf(
    const std::function<bool(const ConversationSegment&)>& remove) {
    return writeTelling([&](auto& segments) { return std::erase_if(segments, remove); });
}

std::size_t InMemorySegmentStore::count() const {
    return segments_.read([](const auto& segments) { return segments.size(); });
}

}  // namespace velko
