/*
 * Selects, orders and trims segment lists by their tags and timestamps. Every filter goes through
 * filtered, which erases the rejected segments in place and keeps the rest in their order.
 */
#include "vectorstore/SegmentFilters.h"

#include <algorithm>
#include <chrono>

namespace velko {
namespace {

bool hasTag(const ConversationSegment& segment, const char* key, std::string_view value) {
    const auto it = segment.metadata.find(key);
    // A missing key fails the test just as a different value does.
    return it != segment.metadata.end() && it->second == value;
}

template <class Keep>
Segments filtered(Segments segments, Keep keep) {
    std::erase_if(segments, [&](const ConversationSegment& segment) { return !keep(segment); });
    return segments;
}

}  // namespace

std::int64_t timestampMsOf(WallTime time) {
    // duration_cast truncates toward zero to whole milliseconds, the form written in the
    // timestamp_ms tag.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::string tagValue(const ConversationSegment& segment, const char* key) {
    const auto it = segment.metadata.find(key);
    return it == segment.metadata.end() ? std::string() : it->second;
}

Segments filterSegmentsByUser(Segments segments, std::string_view userId) {
    return filtered(std::move(segments),
                    [&](const auto& s) { return hasTag(s, tags::userId, userId); });
}

Segments filterSegmentsBySession(Segments segments, std::string_view sessionId) {
    return filtered(std::move(segments),
                    [&](const auto& s) { return hasTag(s, tags::sessionId, sessionId); });
}

Segments filterSegmentsByUserAndSession(Segments segments, std::string_view userId,
                                        std::string_view sessionId) {
    // The user filter runs first, then the session filter; both keep order, so the result is the
    // same either way.
    return filterSegmentsBySession(filterSegmentsByUser(std::move(segments), userId), sessionId);
}

Segments withoutTrackingRecords(Segments segments) {
    return filtered(std::move(segments), [](const auto& s) { return !s.isTrackingRecord(); });
}

Segments filterSegmentsOfOtherSessions(Segments segments, std::string_view sessionId) {
    return filtered(std::move(segments), [&](const auto& s) {
        const std::string session = tagValue(s, tags::sessionId);
        // Segments with no session tag are dropped along with those of this session.
        return !session.empty() && session != sessionId;
    });
}

Segments newestFirst(Segments segments) {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
    return segments;
}

Segments newestSegments(const Segments& segments, std::size_t count) {
    // Sorting pointers instead of segments means only the count segments returned get copied;
    // stable_sort keeps equal timestamps in input order, as newestFirst does.
    std::vector<const ConversationSegment*> order;
    order.reserve(segments.size());
    for (const auto& segment : segments) order.push_back(&segment);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->timestamp > b->timestamp; });
    if (order.size() > count) order.resize(count);
    Segments newest;
    newest.reserve(order.size());
    for (const auto* segment : order) newest.push_back(*segment);
    return newest;
}

Segments firstSegments(Segments segments, std::size_t count) {
    // Shorter lists pass unchanged, and a count of 0 empties the list.
    if (segments.size() > count) segments.resize(count);
    return segments;
}

Segments lastSegments(Segments segments, std::size_t count) {
    if (segments.size() > count) {
        // Keeps the tail: 10 segments with a count of 3 keep the last 3.
        segments.erase(segments.begin(), segments.end() - static_cast<std::ptrdiff_t>(count));
    }
    return segments;
}

}  // namespace velko
