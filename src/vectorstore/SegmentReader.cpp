/*
 * Reads a user's stored segments, either from the server through core_.connection() or, once
 * core_.usesMemory() holds, from the in-memory store. Server reads fall back in tiers, first to a
 * client-side filter of an unfiltered read, then to a final filter, and finally to memory.
 * Failures are told apart as StatusFailure for answers other than 200 or 201, or as any other
 * exception. Session reads go through sharedSessionSegments, which joins the result cache, the
 * last whole server answer and what memory holds. Newest-first server reads go through
 * newestOnServer, which sizes its time windows by the read pace kept in pace_.
 */
#include "vectorstore/SegmentReader.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>

#include "platform/Json.h"

#include "platform/Log.h"
#include "platform/text/Dates.h"
#include "vectorstore/ChromaDBError.h"
#include "vectorstore/LogText.h"
#include "vectorstore/QueryResult.h"

namespace velko {
namespace {

using Json = nlohmann::json;

constexpr auto readTimeout = std::chrono::seconds(10);
// Used when neither a session nor a since date is available, and by the last-30-minutes fallback.
constexpr auto recentWindow = std::chrono::seconds(1800);
// The number of newest segments recentWhenNothingSince answers when nothing from the last 30
// minutes is left.
constexpr size_t mostRecentFallback = 10;
// A newest-first read sizes its first window by the pace of the last one (2 minutes before any),
// to hold the limit with a quarter to spare; a window found short is widened by the pace it saw.
constexpr Duration firstWindow = std::chrono::minutes(2);
constexpr Duration shortestWindow = std::chrono::seconds(30);
constexpr Duration longestWindow = std::chrono::hours(8);
constexpr double windowMargin = 1.25;
// newestOnServer makes at most this many windowed reads before settling for what it has.
constexpr int windowReads = 6;
// Also the record limit of segmentsSince's single read; reads that reach this size are ignored by
// notePace.
constexpr size_t windowReadCap = 1000;
// Speech may be timed a little before the session that stores it began.
constexpr auto floorMargin = std::chrono::minutes(5);

// The server answered, but not with 200 or 201; what() is the answer's body.
class StatusFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string count(const Segments& segments) {
    return std::to_string(segments.size());
}

size_t atMost(int limit) {
    // Negative limits become 0, so the trimming helpers answer nothing instead of wrapping to a
    // huge size_t.
    return limit < 0 ? 0 : static_cast<size_t>(limit);
}

void logTimestampRange(const Segments& segments) {
    // Assumes the list is newest first, as userSegmentsFromServer sorts it before calling this.
    if (segments.empty()) return;
    Log::line("⏰", "ChromaDB DEBUG",
              "Timestamp range: newest=" + Dates::description(segments.front().timestamp) +
                  ", oldest=" + Dates::description(segments.back().timestamp));
    Log::line("⏰", "ChromaDB DEBUG", "First 3 segments:");
    for (size_t i = 0; i < segments.size() && i < 3; ++i) {
        Log::print("   [" + std::to_string(i) + "] " + Dates::description(segments[i].timestamp) +
                   ": '" + preview(segments[i].text, 30) + "'");
    }
}

Json sessionWhere(const std::string& userId, const std::string& sessionId) {
    // Both user and session must match exactly; since may later put a time window in front.
    return {{"$and", Json::array({Json{{"user_id", Json{{"$eq", userId}}}},
                                  Json{{"session_id", Json{{"$eq", sessionId}}}}})}};
}

// `where` narrowed to segments timed at or after `start`. The window comes first: it picks few
// records, and the server answers sooner so (the last 10 s of a session of 10,000 records:
// 15 ms with the window first, 22 ms with it last).
Json since(const Json& where, WallTime start) {
    Json window = {{tags::timestampMs, {{"$gte", timestampMsOf(start)}}}};
    Json conditions = Json::array({std::move(window)});
    // For example, {"$and":[A,B]} becomes {"$and":[window,A,B]}, and any other filter C becomes
    // {"$and":[window,C]}, so two $and levels are never nested.
    if (where.contains("$and")) {
        for (const auto& condition : where.at("$and")) conditions.push_back(condition);
    } else {
        conditions.push_back(where);
    }
    return {{"$and", std::move(conditions)}};
}

Duration scaled(Duration duration, double factor) {
    // The product is cast back to Duration, truncating any fraction of a tick.
    return std::chrono::duration_cast<Duration>(duration * factor);
}

// `first` followed by the segments of `more` whose id it lacks.
Segments unionById(Segments first, const Segments& more) {
    std::set<std::string> ids;
    for (const auto& segment : first) ids.insert(segment.id);
    for (const auto& segment : more) {
        // Duplicates already inside first stay; only those from more are skipped, so the first
        // copy of an id wins.
        if (ids.insert(segment.id).second) first.push_back(segment);
    }
    return first;
}

Segments since(Segments segments, WallTime start) {
    // Keeps the segments timed at or after start, in their order.
    std::erase_if(segments, [&](const auto& segment) { return segment.timestamp < start; });
    return segments;
}

}  // namespace

Json SegmentReader::getBody(int limit) {
    return {{"limit", limit}, {"include", Json::array({"documents", "metadatas"})}};
}

Json SegmentReader::getBody(int limit, Json where) {
    Json body = getBody(limit);
    body["where"] = std::move(where);
    return body;
}

Segments SegmentReader::get(const Json& body) {
    const std::string endpoint = core_.connection().getCollectionEndpoint();
    const HttpResponse response =
        core_.connection().send("POST", endpoint + "/get", body, readTimeout);
    // Other statuses become StatusFailure, which callers use to choose a client-side filter. A
    // body that is not JSON, or that lacks ids or documents, throws from Json::parse or decode
    // instead.
    if (response.status != 200 && response.status != 201) {
        throw StatusFailure(ChromaConnection::bodyText(response));
    }
    return parseQueryResult(QueryResult::decode(Json::parse(response.body)),
                            core_.clock().wallNow());
}

Segments SegmentReader::fetchSegments(int limit) {
    try {
        return get(getBody(limit));
    } catch (const StatusFailure&) {
        // Callers see a status failure as ChromaDBError::queryError, while transport and decode
        // errors pass through unchanged.
        throw ChromaDBError::queryError();
    }
}

Segments SegmentReader::memoryTail(int limit) {
    // Returns the most recently added memory segments, up to the limit, in insertion order; no
    // user filter is applied here.
    auto segments = lastSegments(core_.memory().snapshot(), atMost(limit));
    Log::line("✅", "MEMORY", "Retrieved " + count(segments) + " segments from memory");
    return segments;
}

Segments SegmentReader::getAllSegments(int limit) {
    if (core_.usesMemory()) return memoryTail(limit);
    std::string error;
    try {
        core_.waitForIndexing();
        auto segments = get(getBody(limit));
        Log::line("✅", "ChromaDB", "Retrieved " + count(segments) + " text segments");
        return segments;
    } catch (const StatusFailure& failure) {
        Log::line("❌", "ChromaDB", std::string("Get all segments failed: ") + failure.what());
        error = ChromaDBError::queryError().what();
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    Log::line("⚠️", "ChromaDB", "Retrieval failed, switching to in-memory fallback: " + error);
    // Both kinds of failure end the same way: the error text is logged, the core is switched to
    // memory, and the memory tail answers.
    core_.switchToMemory();
    return memoryTail(limit);
}

Segments SegmentReader::getAllSegmentsForUser(const std::string& userId, int limit) {
    // Every failure ends as an empty list here.
    return readAllSegmentsForUser(userId, limit).value_or(Segments{});
}

std::optional<Segments> SegmentReader::readAllSegmentsForUser(const std::string& userId,
                                                              int limit) {
    Log::line("🔒", "ChromaDB", "Getting all segments for user: " + userId);
    if (core_.usesMemory()) return userSegmentsFromMemory(userId, limit);
    // Moves on to the final fallback only when the server path returned nothing, that is, after a
    // non-status error or a failed client-side filter.
    if (auto segments = userSegmentsFromServer(userId, limit)) return segments;
    return userSegmentsFinalFallback(userId, limit);
}

Segments SegmentReader::userSegmentsFromMemory(const std::string& userId, int limit) {
    // Unlike memoryTail, this filters by user and answers newest first.
    auto segments = firstSegments(
        newestFirst(filterSegmentsByUser(core_.memory().snapshot(), userId)), atMost(limit));
    Log::line("✅", "MEMORY",
              "Retrieved " + count(segments) + " user-specific segments from memory (sorted)");
    return segments;
}

// The server-filtered read, then on a status failure the client-side filter; nothing when both
// failed and the final fallback should try.
std::optional<Segments> SegmentReader::userSegmentsFromServer(const std::string& userId,
                                                              int limit) {
    try {
        core_.waitForIndexing();
        const Json body = getBody(limit, Json{{"user_id", userId}});
        Log::line("🔒", "ChromaDB", "User-filtered query payload: " + body.dump());
        // The user filter is a plain equality object, and the server's order is not relied on, so
        // the list is sorted newest first here.
        auto segments = newestFirst(get(body));
        logTimestampRange(segments);
        Log::line("✅", "ChromaDB",
                  "Retrieved " + count(segments) + " user-specific segments (sorted by timestamp)");
        return segments;
    } catch (const StatusFailure& failure) {
        Log::line("❌", "ChromaDB", std::string("User query failed: ") + failure.what());
        Log::line("🔄", "ChromaDB", "Falling back to client-side filtering...");
    } catch (const std::exception& error) {
        Log::line("❌", "ChromaDB", std::string("getAllSegmentsForUser failed: ") + error.what());
        // Errors other than a status failure skip the client-side filter, and the final fallback
        // then tries the same unfiltered read again.
        return std::nullopt;
    }
    try {
        // Reads three times the limit without a user filter, keeps the user's segments, sorts them
        // newest first, then cuts to the limit.
        const auto fetched = fetchSegments(3 * limit);
        auto matching = newestFirst(filterSegmentsByUser(fetched, userId));
        Log::line("🔄", "ChromaDB",
                  "Client-side filter: " + count(fetched) + " → " + count(matching) +
                      " segments (sorted)");
        return firstSegments(std::move(matching), atMost(limit));
    } catch (const std::exception& error) {
        Log::line("❌", "ChromaDB", std::string("getAllSegmentsForUser failed: ") + error.what());
        return std::nullopt;
    }
}

std::optional<Segments> SegmentReader::userSegmentsFinalFallback(const std::string& userId,
                                                                 int limit) {
    try {
        const auto fetched = fetchSegments(3 * limit);
        // Unlike the client-side filter above, this keeps the server's order rather than sorting
        // newest first before the cut.
        auto matching = filterSegmentsByUser(fetched, userId);
        Log::line(
            "🔄", "ChromaDB",
            "Final fallback filter: " + count(fetched) + " → " + count(matching) + " segments");
        return firstSegments(std::move(matching), atMost(limit));
    } catch (const std::exception& error) {
        Log::line("❌", "ChromaDB", std::string("All fallbacks failed: ") + error.what());
        return std::nullopt;
    }
}

Segments SegmentReader::memorySegmentsOfCurrentUser(WallTime cutoff) {
    const auto user = core_.currentUser();
    if (!user) return {};
    // Returns the signed-in user's memory segments timed at or after cutoff, newest first, or an
    // empty list without a user.
    return newestFirst(since(filterSegmentsByUser(core_.memory().snapshot(), user->id), cutoff));
}

std::string SegmentReader::sessionIdForRead(WallTime sessionStart) {
    const auto lookup = core_.currentOrNewSession();
    // An existing session is used as it is. started marks a session opened by this lookup; its id
    // is used too and only logged differently.
    if (lookup && !lookup->started) return lookup->session.id;
    Log::line("🎯", "ChromaDB", "No session found during retrieval, checking if we can create one");
    if (lookup) {
        Log::line("🔑", "ChromaDB", "Created session for retrieval: " + lookup->session.id);
        return lookup->session.id;
    }
    // When no session could be found or made, the id is derived from sessionStart in whole
    // seconds, so a start 1000 s after 1970 reads "fallback_session_1000".
    const auto secondsSince1970 =
        std::chrono::duration_cast<std::chrono::seconds>(sessionStart.time_since_epoch()).count();
    const std::string id = "fallback_session_" + std::to_string(secondsSince1970);
    Log::line("⚠️", "ChromaDB", "Using fallback session ID for retrieval: " + id);
    return id;
}

Segments SegmentReader::getSessionSegments(const std::string& userId, WallTime sessionStart,
                                           int limit) {
    return sessionSegments(userId, sessionIdForRead(sessionStart), limit);
}

Segments SegmentReader::sessionSegments(const std::string& userId, const std::string& sessionId,
                                        int limit) {
    // Dereferences the shared answer, copying the list for the caller.
    return *sharedSessionSegments(userId, sessionId, limit);
}

SegmentResultCache::Result SegmentReader::sharedSessionSegments(const std::string& userId,
                                                                const std::string& sessionId,
                                                                int limit) {
    const auto key = SegmentResultCache::sessionKey(userId, sessionId, limit);
    // Memory is read before the cache, so segments memory took since an answer was cached are
    // joined to that answer below.
    auto held = filterSegmentsByUserAndSession(core_.memory().snapshot(), userId, sessionId);
    const auto answer = [](Segments segments) {
        return std::make_shared<const Segments>(std::move(segments));
    };
    if (auto cached = core_.cache().lookup(key)) {
        Log::line("🚀", "ChromaDB CACHE",
                  "Using cached session segments (" + count(*cached) + " segments)");
        // What memory took since the answer was cached belongs to the window too.
        if (held.empty()) return cached;
        // Cached copies win over memory copies of the same id, and the joined list is re-sorted
        // and cut to the limit.
        return answer(firstSegments(newestFirst(unionById(*cached, held)), atMost(limit)));
    }
    Log::line("🔒", "ChromaDB",
              "Getting session segments for user: " + userId + ", session: " + sessionId);
    SessionRead read;
    // In memory mode the server is not asked, and read keeps its default state.
    if (!core_.usesMemory()) read = sessionSegmentsFromServer(userId, sessionId, limit);
    Segments last;
    if (read.answered) {
        auto answered = answer(std::move(read.segments));
        // The answer is kept whether or not it gets cached, so a later failed read of the same
        // user and session can fall back on it.
        lastSessionAnswer_.set(SessionAnswer{userId, sessionId, answered});
        // Only a whole answer of the server is kept: a fallback's list or one missing what
        // memory still holds would stand for 30 s in place of the conversation.
        if (held.empty()) return core_.cache().storeShared(key, std::move(answered));
        // With memory holding segments, the whole answer is copied out to be merged below; last
        // stays empty on this path.
        read.segments = *answered;
    } else {
        last = lastSessionAnswer(userId, sessionId);
    }
    // With nothing to merge, the read goes out as it came, neither re-sorted nor cut again.
    if (held.empty() && last.empty()) return answer(std::move(read.segments));
    // For equal ids the fresh read wins, then the last whole answer, then memory.
    read.segments = unionById(unionById(std::move(read.segments), last), held);
    return answer(firstSegments(newestFirst(std::move(read.segments)), atMost(limit)));
}

Segments SegmentReader::lastSessionAnswer(const std::string& userId,
                                          const std::string& sessionId) const {
    return lastSessionAnswer_.read([&](const std::optional<SessionAnswer>& last) {
        // Only an answer for the same user and session counts; any other answer gives an empty
        // list.
        const bool same = last && last->userId == userId && last->sessionId == sessionId;
        return same ? *last->segments : Segments{};
    });
}

void SegmentReader::forgetSegments(const std::unordered_set<std::string>& ids) {
    lastSessionAnswer_.write([&](std::optional<SessionAnswer>& last) {
        if (!last) return;
        // The old list is copied and a new shared list is installed, so answers already handed out
        // keep their segments.
        Segments kept = *last->segments;
        std::erase_if(kept,
                      [&](const ConversationSegment& segment) { return ids.contains(segment.id); });
        last->segments = std::make_shared<const Segments>(std::move(kept));
    });
}

std::optional<WallTime> SegmentReader::startOfSession(const std::string& sessionId) const {
    const auto session = core_.currentSession();
    // Only the current session's start is known; any other id gives no floor, and newestOnServer
    // then reaches back longestWindow instead.
    if (!session || session->id != sessionId) return std::nullopt;
    return session->startTime;
}

SegmentReader::SessionRead SegmentReader::sessionSegmentsFromServer(const std::string& userId,
                                                                    const std::string& sessionId,
                                                                    int limit) {
    try {
        core_.waitForIndexing();
        const Json where = sessionWhere(userId, sessionId);
        Log::line("🔒", "ChromaDB",
                  "Session-filtered query payload: " + getBody(limit, where).dump());
        // answered is true only on this path; both fallbacks below report false, so their lists
        // are neither cached nor kept as the last answer.
        auto segments = newestOnServer(where, limit, startOfSession(sessionId));
        Log::line("✅", "ChromaDB",
                  "Retrieved " + count(segments) +
                      " session-filtered segments (session_id: " + sessionId + ")");
        return {std::move(segments), true};
    } catch (const StatusFailure& failure) {
        Log::line("❌", "ChromaDB", std::string("Session query failed: ") + failure.what());
        Log::line("🔄", "ChromaDB", "Falling back to client-side session filtering...");
        // getAllSegmentsForUser turns its own failures into an empty list, so this fallback gets
        // an empty result instead of an exception from that read.
        auto matching =
            filterSegmentsBySession(getAllSegmentsForUser(userId, 3 * limit), sessionId);
        Log::line("✅", "ChromaDB",
                  "Retrieved " + count(matching) + " session-filtered segments via fallback");
        return {firstSegments(std::move(matching), atMost(limit)), false};
    } catch (const std::exception& error) {
        Log::line("❌", "ChromaDB", std::string("Session query failed: ") + error.what());
        auto matching =
            filterSegmentsBySession(getAllSegmentsForUser(userId, 2 * limit), sessionId);
        Log::line("🔄", "ChromaDB",
                  "Emergency fallback retrieved " + count(matching) + " session segments");
        return {std::move(matching), false};
    }
}

// The server's get has no order: it answers the records stored first. So the newest are asked
// for by time: a recent window, widened until it holds `limit` or reaches back to `floor` (before
// which nothing that matches was stored), then ordered here. A window that fills a whole read may
// have lost its newest to the cap: it is narrowed and read again. Records stored before the time
// tag have none and match no window: when the windows found too few, a plain read adds them.
Segments SegmentReader::newestOnServer(const Json& where, int limit,
                                       std::optional<WallTime> floor) {
    const WallTime now = core_.clock().wallNow();
    // With a known session start the search reaches five minutes before it; otherwise it reaches
    // at most eight hours back.
    const WallTime earliest = floor ? *floor - floorMargin : now - longestWindow;
    const size_t wanted = atMost(limit);
    Duration window = windowFor(wanted);
    Segments found;
    for (int read = 0; read < windowReads; ++read) {
        // For example, wanted 20 with no pace yet starts with a 2-minute window. Finding 8 widens
        // it by max(1.5, 1.25·20/8) = 3.125 to 6.25 minutes, while an empty read widens it
        // fourfold. Every window stops at earliest and at 8 hours.
        const WallTime start = std::max(now - window, earliest);
        found = get(getBody(static_cast<int>(windowReadCap), since(where, start)));
        // The pace is measured over the window actually read, after clamping to earliest.
        notePace(found.size(), now - start);
        // A full read may lack the newest records, so the window is halved, down to 30 s, and read
        // again; at 30 s a full read is accepted.
        if (found.size() >= windowReadCap && window > shortestWindow) {
            window = std::max<Duration>(shortestWindow, scaled(window, 0.5));
            continue;
        }
        // Stops when enough were found, or when the window already reaches the floor and a wider
        // read cannot add more.
        if (found.size() >= wanted || start == earliest) break;
        window = std::min<Duration>(
            longestWindow,
            scaled(window, found.empty()
                               ? 4.0
                               : std::max(1.5, windowMargin * static_cast<double>(wanted) /
                                                   static_cast<double>(found.size()))));
    }
    // Still short of the limit after all reads, a plain read without the time window adds the
    // untagged records; the windowed copies win for equal ids.
    if (found.size() < wanted) found = unionById(std::move(found), get(getBody(limit, where)));
    // The final order depends on timestamp alone, whatever order the reads returned.
    return firstSegments(newestFirst(std::move(found)), wanted);
}

Duration SegmentReader::windowFor(size_t wanted) const {
    const double pace = pace_.get();
    if (pace <= 0) return firstWindow;
    // For example, a pace of 0.5 records per second with 20 wanted gives 1.25·20/0.5 = 50 s, which
    // is within the 30 s to 8 h bounds.
    const Duration window = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(windowMargin * static_cast<double>(wanted) / pace));
    return std::clamp<Duration>(window, shortestWindow, longestWindow);
}

void SegmentReader::notePace(size_t found, Duration window) {
    // Empty and capped reads say nothing reliable about the pace and leave the last value in
    // place; the pace is shared by every later newest-first read of this reader.
    if (found == 0 || found >= windowReadCap || window <= Duration::zero()) return;
    pace_.set(static_cast<double>(found) / toSeconds(window));
}

std::optional<SignedInUser> SegmentReader::readingUser() const {
    auto user = core_.currentUser();
    if (!user) {
        Log::line("🚨", "ChromaDB SECURITY",
                  "No authenticated user found - returning empty segments!");
    }
    return user;
}

Segments SegmentReader::getRecentSegments(int limit, std::optional<WallTime> since) {
    const auto user = readingUser();
    return user ? getRecentSegmentsForUser(user->id, limit, since) : Segments{};
}

Segments SegmentReader::getRecentSegmentsForUser(const std::string& userId, int limit,
                                                 std::optional<WallTime> sinceDate) {
    Log::line("🔒", "ChromaDB", "Getting recent segments for user: " + userId);
    const auto session = core_.currentSession();
    // This start serves only as the fallback session's time in sessionIdForRead; the session read
    // itself is not bounded by it.
    const WallTime windowStart =
        sinceDate ? *sinceDate
                  : (session ? session->startTime : core_.clock().wallNow() - recentWindow);
    // Twice the limit is read, and tracking records are removed, before the since filter and the
    // cut to the limit.
    const auto read = withoutTrackingRecords(getSessionSegments(userId, windowStart, 2 * limit));
    Segments kept = sinceDate ? since(read, *sinceDate) : read;
    // Only reachable with sinceDate, since without it kept equals read.
    if (kept.empty() && !read.empty()) kept = recentWhenNothingSince(read);
    kept = newestFirst(std::move(kept));
    Log::line("✅", "ChromaDB", "Retrieved " + count(kept) + " recent segments");
    return firstSegments(std::move(kept), atMost(limit));
}

Segments SegmentReader::segmentsSince(WallTime start, int limit) {
    const auto user = readingUser();
    if (!user) return {};
    Log::line("🔒", "ChromaDB", "Getting recent segments for user: " + user->id);
    // start both names the fallback session, if one is needed, and bounds the window. There is one
    // read capped at windowReadCap, with no widening or fallback, so server errors reach the
    // caller.
    const Json where = since(sessionWhere(user->id, sessionIdForRead(start)), start);
    auto found = withoutTrackingRecords(get(getBody(static_cast<int>(windowReadCap), where)));
    found = firstSegments(newestFirst(std::move(found)), atMost(limit));
    Log::line("✅", "ChromaDB", "Retrieved " + count(found) + " recent segments");
    return found;
}

Segments SegmentReader::recentWhenNothingSince(const Segments& read) {
    // Segments of the last 30 minutes are answered first; when there are none, the 10 newest of
    // the read are answered instead.
    auto recent = since(read, core_.clock().wallNow() - recentWindow);
    if (!recent.empty()) {
        Log::line("⚠️", "ChromaDB",
                  "Session filtering returned 0 segments, using " + count(recent) +
                      " recent segments from last 30 minutes");
        return recent;
    }
    Log::line("⚠️", "ChromaDB", "No recent activity found, returning most recent segments");
    return newestSegments(read, mostRecentFallback);
}

}  // namespace velko
