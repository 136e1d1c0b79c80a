/*
 * Keeps read results in a map keyed by kind, user, session and detail, guarded for use from
 * several threads. Look-ups only read the map. Every store renews its entry, sweeps out expired
 * entries and then trims to the cap, oldest first. Session keys fold the limit into their detail,
 * so session reads with different limits never share an entry. invalidateSession drops only
 * session entries and leaves query entries to expire on their own.
 */
#include "vectorstore/SegmentResultCache.h"

#include <algorithm>

#include "platform/Log.h"

namespace velko {

// The detail repeats user and session, but within one session only the limit tells entries apart:
// user "u", session "s" and limit 20 give "session_u_s_20".
SegmentResultCache::Key SegmentResultCache::sessionKey(const std::string& userId,
                                                       const std::string& sessionId, int limit) {
    return {Kind::session, userId, sessionId,
            "session_" + userId + "_" + sessionId + "_" + std::to_string(limit)};
}

SegmentResultCache::Key SegmentResultCache::queryKey(const std::string& userId,
                                                     const std::string& sessionId,
                                                     const std::string& detail) {
    return {Kind::query, userId, sessionId, detail};
}

bool SegmentResultCache::isFresh(const Entry& entry, TimePoint now) const {
    // An entry stored exactly 30 s ago still counts as fresh; one tick later it does not.
    return now - entry.storedAt <= timeToLive;
}

SegmentResultCache::Result SegmentResultCache::lookup(const Key& key) const {
    const TimePoint now = clock_.now();
    return entries_.read([&](const Entries& entries) -> Result {
        const auto it = entries.find(key);
        // An expired entry is reported as absent but stays in the map until the next store sweeps
        // it, so a look-up never has to write under the guard.
        if (it == entries.end() || !isFresh(it->second, now)) return nullptr;
        return it->second.segments;
    });
}

SegmentResultCache::Result SegmentResultCache::store(const Key& key,
                                                     std::vector<ConversationSegment> segments) {
    return storeShared(
        key, std::make_shared<const std::vector<ConversationSegment>>(std::move(segments)));
}

SegmentResultCache::Result SegmentResultCache::storeShared(const Key& key, Result result) {
    const TimePoint now = clock_.now();
    entries_.write([&](Entries& entries) {
        // insert_or_assign renews storedAt for a key already present, so a renewed entry counts as
        // the newest when the cap is applied.
        entries.insert_or_assign(key, Entry{result, now});
        std::erase_if(entries, [&](const auto& item) { return !isFresh(item.second, now); });
        enforceCapacity(entries, key.kind);
    });
    return result;
}

void SegmentResultCache::enforceCapacity(Entries& entries, Kind storedKind) const {
    if (entries.size() <= capacity) return;
    // Only a trim caused by a query store is logged; trims caused by session stores are silent.
    if (storedKind == Kind::query) {
        Log::line("⚠️", "CACHE",
                  "Enforcing cache limit: " + std::to_string(entries.size()) + " -> " +
                      std::to_string(capacity));
    }
    // Each node is pulled out so the entries can be ordered by storedAt rather than by key. Newest
    // come first, and ties keep their key order, so resize cuts the oldest. With 101 entries, the
    // single oldest is dropped.
    std::vector<Entries::node_type> nodes;
    while (!entries.empty()) nodes.push_back(entries.extract(entries.begin()));
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) {
        return a.mapped().storedAt > b.mapped().storedAt;
    });
    nodes.resize(capacity);
    for (auto& node : nodes) entries.insert(std::move(node));
}

void SegmentResultCache::invalidateSession(const std::string& userId,
                                           const std::string& sessionId) {
    // erase_if returns how many entries it removed, and the log line reports that count even when
    // it is zero.
    const auto removed = entries_.write([&](Entries& entries) {
        return std::erase_if(entries, [&](const auto& item) {
            const Key& key = item.first;
            return key.kind == Kind::session && key.userId == userId && key.sessionId == sessionId;
        });
    });
    Log::line("🧹", "ChromaDB CACHE",
              "Invalidated " + std::to_string(removed) + " cache entries for session " + sessionId);
}

void SegmentResultCache::clear() {
    // Drops every entry of both kinds, for all users and sessions.
    entries_.set({});
}

std::size_t SegmentResultCache::size() const {
    return entries_.read([](const Entries& entries) { return entries.size(); });
}

}  // namespace velko
