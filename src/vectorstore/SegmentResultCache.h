#pragma once

#include <compare>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/ConversationSegment.h"
#include "platform/Clock.h"
#include "platform/Guarded.h"

namespace velko {

// Read results kept for 30 s so that a repeated read does not reach the server again: session
// reads and relevance queries. Every entry belongs to one user and one session, so a result
// never answers anyone else's read. Expiry and the cap of 100 apply at each store, so look-ups
// stay cheap; a result is shared, never copied, and never changes once stored. Safe from any
// thread.
class SegmentResultCache {
public:
    static constexpr Duration timeToLive = std::chrono::seconds(30);
    static constexpr std::size_t capacity = 100;

    enum class Kind { query, session };
    struct Key {
        Kind kind;
        std::string userId;
        std::string sessionId;
        std::string detail;  // what was asked within the session
        auto operator<=>(const Key&) const = default;
    };

    static Key sessionKey(const std::string& userId, const std::string& sessionId, int limit);
    static Key queryKey(const std::string& userId, const std::string& sessionId,
                        const std::string& detail);

    using Result = std::shared_ptr<const std::vector<ConversationSegment>>;

    explicit SegmentResultCache(const Clock& clock) : clock_(clock) {}

    // The entry's segments while it is at most 30 s old; none otherwise.
    Result lookup(const Key& key) const;
    // Stores (or renews) the entry, drops expired ones, then the oldest beyond the cap; answers
    // the stored result.
    Result store(const Key& key, std::vector<ConversationSegment> segments);
    Result storeShared(const Key& key, Result segments);
    // Drops the session reads of that user and session (after a store into it).
    void invalidateSession(const std::string& userId, const std::string& sessionId);
    void clear();
    std::size_t size() const;

private:
    struct Entry {
        Result segments;
        TimePoint storedAt;
    };
    using Entries = std::map<Key, Entry>;

    bool isFresh(const Entry& entry, TimePoint now) const;
    void enforceCapacity(Entries& entries, Kind storedKind) const;

    const Clock& clock_;
    Guarded<Entries> entries_;
};

}  // namespace velko
