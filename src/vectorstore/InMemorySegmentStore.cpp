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

void InMemorySegmentStore::add(ConversationSegment segment) {
    segments_.write([&](auto& segments) {
        segments.push_back(std::move(segment));
        applyCap(segments);
    });
}

std::size_t InMemorySegmentStore::removeIf(
    const std::function<bool(const ConversationSegment&)>& remove) {
    return segments_.write([&](auto& segments) { return std::erase_if(segments, remove); });
}

std::size_t InMemorySegmentStore::count() const {
    return segments_.read([](const auto& segments) { return segments.size(); });
}

}  // namespace velko
