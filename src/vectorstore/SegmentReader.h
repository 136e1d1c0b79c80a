#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include <nlohmann/json_fwd.hpp>

#include "platform/Guarded.h"

#include "vectorstore/SegmentFilters.h"
#include "vectorstore/VectorStoreCore.h"

namespace velko {

// Reads stored segments back through the collection's "get" endpoint. Apart from
// fetchSegments, no read reports a failure: each failing step falls back to a wider read or to
// memory, and the worst outcome is an empty list. Blocking: call from a worker.
class SegmentReader {
public:
    explicit SegmentReader(VectorStoreCore& core) : core_(core) {}

    // Any segments of the collection; a failed read switches the client to memory.
    Segments getAllSegments(int limit);
    // The bare read: no indexing wait, no log line, no fallback. Throws queryError for a status
    // failure and any other failure as it is.
    Segments fetchSegments(int limit);
    // One user's segments, newest first.
    Segments getAllSegmentsForUser(const std::string& userId, int limit);
    // The same, but nothing when every read and fallback failed: a caller that acts on the
    // answer (a sweep) must not take a server that never answered for one that holds nothing.
    std::optional<Segments> readAllSegmentsForUser(const std::string& userId, int limit);
    // One user's newest segments of the current session (started here when there is none), newest
    // first, with those memory still holds; a whole answer of the server is cached for 30 s, and
    // while the server cannot answer, its last answer (less what was deleted since) stands in.
    // `sessionStart` only names a fallback session when no session can be had.
    Segments getSessionSegments(const std::string& userId, WallTime sessionStart, int limit);
    // The signed-in user's recent segments, newest first; none when nobody is signed in.
    Segments getRecentSegments(int limit, std::optional<WallTime> since);
    Segments getRecentSegmentsForUser(const std::string& userId, int limit,
                                      std::optional<WallTime> since);
    // The signed-in user's newest segments of the current session timed at or after `start`:
    // one read bounded by the time tag on the server, so it costs the same however large the
    // collection grows. Throws when the server fails it; none when nobody is signed in.
    Segments segmentsSince(WallTime start, int limit);

    // The signed-in user's in-memory segments since `cutoff`, newest first; none when nobody is
    // signed in. What the conversation memory falls back to when the server cannot answer.
    Segments memorySegmentsOfCurrentUser(WallTime cutoff);

    // The session id reads use: the current session's, else a new one's, else a fallback id.
    std::string sessionIdForRead(WallTime sessionStart);
    // getSessionSegments once the session id is known.
    Segments sessionSegments(const std::string& userId, const std::string& sessionId, int limit);
    // The same list shared with the cache, for a reader that only looks at it.
    SegmentResultCache::Result sharedSessionSegments(const std::string& userId,
                                                     const std::string& sessionId, int limit);

    // Segments deleted (or to be deleted once the server answers): no read answers them again.
    void forgetSegments(const std::unordered_set<std::string>& ids);
    // Nothing read for the user who left stays.
    void forgetLastSessionAnswer() { lastSessionAnswer_.set(std::nullopt); }
    // The body of a get request, unfiltered or filtered by `where`.
    static nlohmann::json getBody(int limit);
    static nlohmann::json getBody(int limit, nlohmann::json where);

private:
    // The signed-in user reads are for; none, with a warning, when nobody is signed in.
    std::optional<SignedInUser> readingUser() const;
    // One get request. Throws StatusFailure for an answer other than 200 or 201.
    Segments get(const nlohmann::json& body);
    Segments memoryTail(int limit);
    Segments userSegmentsFromMemory(const std::string& userId, int limit);
    std::optional<Segments> userSegmentsFromServer(const std::string& userId, int limit);
    std::optional<Segments> userSegmentsFinalFallback(const std::string& userId, int limit);
    // A session read and whether the server answered it (not a fallback's list).
    struct SessionRead {
        Segments segments;
        bool answered = false;
    };
    SessionRead sessionSegmentsFromServer(const std::string& userId, const std::string& sessionId,
                                          int limit);
    // The newest `limit` segments matching `where`, newest first.
    Segments newestOnServer(const nlohmann::json& where, int limit, std::optional<WallTime> floor);
    std::optional<WallTime> startOfSession(const std::string& sessionId) const;
    // The first window for `wanted` segments at the pace last seen, and noting that pace.
    Duration windowFor(size_t wanted) const;
    void notePace(size_t found, Duration window);
    Segments recentWhenNothingSince(const Segments& read);

    // What the server last answered to a session read. While the server is away, a session read
    // answers it with what memory holds added: memory alone would drop everything said before
    // the outage from the analyses until the server returns.
    struct SessionAnswer {
        std::string userId;
        std::string sessionId;
        SegmentResultCache::Result segments;  // shared with the cache, never copied
    };
    Segments lastSessionAnswer(const std::string& userId, const std::string& sessionId) const;

    VectorStoreCore& core_;
    Guarded<std::optional<SessionAnswer>> lastSessionAnswer_;
    // Segments per second the last window read found; 0 before any.
    Guarded<double> pace_{0.0};
};

}  // namespace velko
