/*
 * Deletes stored segments in batches and decides which segments each sweep may delete. Every
 * deletion passes through deleteSegments. It first removes the ids from memory, from the reader's
 * remembered answers and from the cache. It then deletes them on the server or, when the client
 * runs on memory or the server call fails, records them as deferred so that makeDeferredDeletions
 * can replay them later. Server-side sweeps touch only the signed-in user's segments, which they
 * find either through the reader or by asking the server for the ids that match a where filter.
 * cleanupOtherSessions and pruning rethrow failures, while manual and aggressive cleanup only log
 * them.
 */
#include "vectorstore/SegmentSweeper.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_set>

#include "platform/Json.h"

#include "platform/Log.h"
#include "platform/text/Dates.h"
#include "platform/text/Text.h"
#include "vectorstore/ChromaDBError.h"
#include "vectorstore/LogText.h"

namespace velko {
namespace {

using Json = nlohmann::json;

// Each delete request carries at most 50 ids, and a 100 ms pause follows every batch.
constexpr std::size_t batchSize = 50;
constexpr auto batchPause = std::chrono::milliseconds(100);
constexpr auto deleteTimeout = std::chrono::seconds(30);
constexpr auto listTimeout = std::chrono::seconds(60);
// Segments of other sessions are deleted only once they are more than 30 minutes old; aggressive
// cleanup deletes anything more than 2 hours old, whatever its session.
constexpr auto otherSessionAge = std::chrono::seconds(1800);
constexpr auto aggressiveAge = std::chrono::seconds(7200);
// Caps on how many of the user's segments a sweep reads before choosing; segments beyond the cap
// are not considered in that sweep.
constexpr int sessionCleanupReadLimit = 1000;
constexpr int aggressiveReadLimit = 2000;
constexpr std::size_t previewCount = 5;

std::string count(std::size_t n) {
    return std::to_string(n);
}

// The comparison is strict, so a segment timed exactly at the cutoff is kept.
Segments olderThan(const Segments& segments, WallTime cutoff) {
    Segments old;
    std::copy_if(segments.begin(), segments.end(), std::back_inserter(old),
                 [&](const auto& segment) { return segment.timestamp < cutoff; });
    return old;
}

std::vector<std::string> idsOf(const Segments& segments) {
    std::vector<std::string> ids;
    ids.reserve(segments.size());
    for (const auto& segment : segments) ids.push_back(segment.id);
    return ids;
}

std::size_t distinctSessions(const Segments& segments) {
    std::set<std::string> sessions;
    for (const auto& segment : segments) sessions.insert(tagValue(segment, tags::sessionId));
    return sessions.size();
}

std::string sessionOrNone(const std::optional<std::string>& id) {
    return id.value_or("none");
}

// Lets the server pick the user's segments whose timestampMs tag lies strictly below the cutoff in
// milliseconds, so no segment has to be read first.
Json userSegmentsBefore(const std::string& userId, WallTime cutoff) {
    return {{"$and", Json::array({Json{{tags::userId, {{"$eq", userId}}}},
                                  Json{{tags::timestampMs, {{"$lt", timestampMsOf(cutoff)}}}}})}};
}

// Logs at most the first five segments, then a count of the rest: 12 selected segments print 5
// lines and "... and 7 more segments".
void previewDeletions(const Segments& selected) {
    for (std::size_t i = 0; i < selected.size() && i < previewCount; ++i) {
        const auto& segment = selected[i];
        const std::string session = tagValue(segment, tags::sessionId);
        Log::print("   🗑️ Deleting: '" + preview(segment.text, 50) +
                   "' (session: " + (session.empty() ? "no session" : session) +
                   ", time: " + Dates::description(segment.timestamp) + ")");
    }
    if (selected.size() > previewCount) {
        Log::print("   ... and " + count(selected.size() - previewCount) + " more segments");
    }
}

}  // namespace

// Needs an id that is present, has at least 9 characters as counted by Text::characterCount, and
// contains a hyphen: "abc-12345" passes, "abcdefghi" fails.
bool SegmentSweeper::isValidSessionId(const std::optional<std::string>& id) {
    return id && Text::characterCount(*id) >= 9 && id->find('-') != std::string::npos;
}

void SegmentSweeper::deleteSegments(const std::vector<std::string>& ids) {
    // The server refuses an empty list (400); there is nothing to do anyway.
    if (ids.empty()) return;
    // Memory holds what has not reached the server yet: a segment deleted there must not be
    // written to the server later.
    const std::unordered_set<std::string> doomed(ids.begin(), ids.end());
    // Memory, the reader's answers and the cache are all purged before the server is asked, so
    // these ids are not answered again even when the server delete throws.
    core_.memory().removeIf([&](const auto& segment) { return doomed.contains(segment.id); });
    reader_.forgetSegments(doomed);
    // The whole cache is cleared because entries are not indexed by segment id, so any cached
    // result might still hold a deleted id.
    core_.cache().clear();
    if (core_.usesMemory()) {
        core_.deferDeletions(ids);
        return;
    }
    try {
        deleteOnServer(ids);
    } catch (const std::exception&) {
        // The ids are deferred before the error propagates, so the caller still sees the failure
        // while a later makeDeferredDeletions retries them.
        core_.deferDeletions(ids);
        throw;
    }
}

// Replays the deferred ids 50 per request and reports each batch through deletionsMade right after
// its request succeeds. A failure partway through therefore leaves only the unfinished ids
// deferred: with 120 ids, a failure in the second batch logs 70 not deleted. On success the
// deferred set is checked again rather than assumed empty.
bool SegmentSweeper::makeDeferredDeletions() {
    const auto deferred = core_.deferredDeletions();
    if (deferred.empty()) return true;
    const std::vector<std::string> ids(deferred.begin(), deferred.end());
    std::size_t deleted = 0;
    try {
        for (; deleted < ids.size(); deleted += batchSize) {
            const auto begin = ids.begin() + static_cast<std::ptrdiff_t>(deleted);
            const std::vector<std::string> batch(
                begin,
                begin + static_cast<std::ptrdiff_t>(std::min(batchSize, ids.size() - deleted)));
            deleteOnServer(batch);
            core_.deletionsMade({batch.begin(), batch.end()});
        }
    } catch (const std::exception& error) {
        Log::line("⚠️", "ChromaDB",
                  "Could not delete " + count(ids.size() - deleted) +
                      " segments removed while the server was away yet: " + error.what());
        return false;
    }
    Log::line("🗑️", "ChromaDB",
              "Deleted " + count(ids.size()) + " segments removed while the server was away");
    return core_.deferredDeletions().empty();
}

void SegmentSweeper::deleteOnServer(const std::vector<std::string>& ids) {
    const std::string url = core_.connection().getCollectionEndpoint() + "/delete";
    const HttpResponse response =
        core_.connection().send("POST", url, Json{{"ids", ids}}, deleteTimeout);
    // Only status 200 counts as success here; any other status becomes a connectionError.
    if (response.status != 200) {
        throw ChromaDBError::connectionError("Delete failed with status: " +
                                             std::to_string(response.status));
    }
}

void SegmentSweeper::deleteInBatches(const std::vector<std::string>& ids, std::string_view verb) {
    // Ceiling division: 101 ids make 3 batches of 50, 50 and 1.
    const std::size_t batches = (ids.size() + batchSize - 1) / batchSize;
    for (std::size_t i = 0; i < batches; ++i) {
        const std::size_t first = i * batchSize;
        const std::size_t size = std::min(batchSize, ids.size() - first);
        const auto begin = ids.begin() + static_cast<std::ptrdiff_t>(first);
        if (!verb.empty()) {
            Log::line("🧹", "ChromaDB",
                      std::string(verb) + " batch " + count(i + 1) + "/" + count(batches) + " (" +
                          count(size) + " segments)");
        }
        // A batch that fails is deferred by deleteSegments, and its exception ends the loop.
        // Batches before it stay deleted, and later batches are neither deleted nor deferred.
        deleteSegments({begin, begin + static_cast<std::ptrdiff_t>(size)});
        core_.pause(batchPause);  // an interrupted pause does not end the sweep
    }
}

std::vector<std::string> SegmentSweeper::segmentIdsWhere(const Json& where) {
    const std::string url = core_.connection().getCollectionEndpoint() + "/get";
    // An empty include asks the server for ids only. A non-200 answer throws deletionError, and a
    // body without "ids" makes at() throw.
    const Json body = {{"where", where}, {"include", Json::array()}};
    const HttpResponse response = core_.connection().send("POST", url, body, listTimeout);
    if (response.status != 200) throw ChromaDBError::deletionError();
    return Json::parse(response.body).at("ids").get<std::vector<std::string>>();
}

void SegmentSweeper::clearAllConversationData() {
    const auto user = core_.currentUser();
    if (!user) {
        Log::line("🚨", "ChromaDB SECURITY",
                  "No authenticated user found - cannot clear conversation data!");
        throw ChromaDBError::deletionError();
    }
    // On memory, only the signed-in user's segments are removed; otherwise every id tagged with
    // the user is listed on the server and deleted in unlogged batches.
    if (core_.usesMemory()) {
        core_.memory().removeIf(
            [&](const auto& segment) { return tagValue(segment, tags::userId) == user->id; });
    } else {
        deleteInBatches(segmentIdsWhere({{tags::userId, user->id}}), {});
    }
    core_.cache().clear();
    Log::line("🗑️", "ChromaDB", "Cleared all conversation data");
}

void SegmentSweeper::cleanupOtherSessions(const std::optional<std::string>& keptSessionId) {
    // An absent or empty id stops the sweep before anything is read, since every other session
    // would otherwise count as deletable.
    if (!keptSessionId || keptSessionId->empty()) {
        Log::line("⚠️", "ChromaDB",
                  "No valid session ID provided, skipping session cleanup to prevent data loss");
        return;
    }
    if (!isValidSessionId(keptSessionId)) {
        Log::line("⚠️", "ChromaDB",
                  "Session ID format validation failed, skipping cleanup for safety");
        return;
    }
    const std::string& kept = *keptSessionId;
    Log::line("🧹", "ChromaDB", "Starting session cleanup - keeping session: " + kept);
    Log::line("✅", "ChromaDB", "Session validation passed - proceeding with cleanup");
    const auto user = core_.currentUser();
    if (!user) {
        Log::line("🚨", "ChromaDB SECURITY", "No authenticated user found - cannot clean sessions!");
        return;
    }
    const auto segments = reader_.readAllSegmentsForUser(user->id, sessionCleanupReadLimit);
    // Unread is not empty: the sweep, and the session's end, were not confirmed by the server.
    if (!segments) throw ChromaDBError::queryError();
    const auto others = filterSegmentsOfOtherSessions(*segments, kept);
    // Only segments of other sessions that are more than 30 minutes old are chosen; younger ones
    // are skipped and counted in the log.
    const auto old = olderThan(others, core_.clock().wallNow() - otherSessionAge);
    if (old.empty()) {
        Log::line("✅", "ChromaDB",
                  others.empty() ? "No other sessions found to clean up"
                                 : "Found " + count(others.size()) +
                                       " segments from other sessions, but all are too recent "
                                       "to delete safely");
        return;
    }
    Log::line("🧹", "ChromaDB",
              "Found " + count(old.size()) + " segments from " + count(distinctSessions(old)) +
                  " other sessions to delete (skipped " + count(others.size() - old.size()) +
                  " recent segments)");
    try {
        deleteInBatches(idsOf(old), "Cleaning");
    } catch (const std::exception& error) {
        Log::line("❌", "ChromaDB", std::string("Session cleanup failed: ") + error.what());
        throw;
    }
    Log::line("✅", "ChromaDB",
              "Successfully cleaned " + count(old.size()) + " segments from other sessions");
}

// Validates the current session itself before delegating, and catches any failure of
// cleanupOtherSessions so that it is only logged.
void SegmentSweeper::performManualCleanup() {
    const auto session = core_.currentSession();
    const auto id = session ? std::optional<std::string>(session->id) : std::nullopt;
    Log::line("🧪", "ChromaDB",
              "Manual cleanup requested - current session: " + sessionOrNone(id));
    if (!isValidSessionId(id)) {
        Log::line("⚠️", "ChromaDB", "Invalid session for manual cleanup, aborting for safety");
        return;
    }
    try {
        cleanupOtherSessions(id);
        Log::line("✅", "ChromaDB", "Manual cleanup completed successfully");
    } catch (const std::exception& error) {
        Log::line("❌", "ChromaDB", std::string("Manual cleanup failed: ") + error.what());
    }
}

// A segment older than the cutoff is chosen whatever its session, including the current one. When
// a current session id exists, a segment tagged with any other non-empty session is chosen at any
// age. Example: with current "s1", a minute-old "s2" segment and a 3-hour-old "s1" segment are
// both chosen. Without a current id, only age counts.
Segments SegmentSweeper::selectForAggressiveCleanup(
    const Segments& segments, WallTime cutoff, const std::optional<std::string>& currentSessionId) {
    Segments selected;
    std::copy_if(segments.begin(), segments.end(), std::back_inserter(selected),
                 [&](const auto& segment) {
                     if (segment.timestamp < cutoff) return true;
                     const std::string session = tagValue(segment, tags::sessionId);
                     return currentSessionId && !session.empty() && session != *currentSessionId;
                 });
    return selected;
}

void SegmentSweeper::performAggressiveCleanup() {
    Log::line("🚨", "ChromaDB", "AGGRESSIVE CLEANUP - Deleting old segments from previous sessions");
    const auto user = core_.currentUser();
    if (!user) {
        Log::line("🚨", "ChromaDB SECURITY",
                  "No authenticated user - cannot perform aggressive cleanup!");
        return;
    }
    const auto session = core_.currentSession();
    const auto currentId = session ? std::optional<std::string>(session->id) : std::nullopt;
    Log::line("🎯", "ChromaDB", "Current session to preserve: " + sessionOrNone(currentId));
    // The reader falls back instead of failing, so a read that fails may yield an empty list, and
    // then nothing is deleted.
    const auto segments = reader_.getAllSegmentsForUser(user->id, aggressiveReadLimit);
    Log::line("🔍", "ChromaDB",
              "Found " + count(segments.size()) + " total segments for aggressive cleanup review");
    const auto selected =
        selectForAggressiveCleanup(segments, core_.clock().wallNow() - aggressiveAge, currentId);
    Log::line("🗑️", "ChromaDB",
              "Aggressive cleanup will delete " + count(selected.size()) + " old segments");
    if (selected.empty()) {
        Log::line("✅", "ChromaDB", "No old segments found to delete");
        return;
    }
    previewDeletions(selected);
    try {
        // A failure is logged and swallowed; batches deleted before it stay deleted.
        deleteInBatches(idsOf(selected), {});
    } catch (const std::exception& error) {
        Log::line("❌", "ChromaDB", std::string("Aggressive cleanup failed: ") + error.what());
        return;
    }
    Log::line("✅", "ChromaDB",
              "Aggressive cleanup completed - deleted " + count(selected.size()) + " old segments");
}

// Removes segments of every user older than the cutoff, not only the signed-in user's.
void SegmentSweeper::pruneInMemory(WallTime cutoff) {
    const auto removed =
        core_.memory().removeIf([&](const auto& segment) { return segment.timestamp < cutoff; });
    Log::line("✅", "ChromaDB", "Pruned " + count(removed) + " in-memory segments");
}

void SegmentSweeper::pruneSegments(WallTime cutoff) {
    Log::line("🧹", "ChromaDB",
              "Starting segment pruning for dates before " + Dates::description(cutoff));
    if (core_.usesMemory()) {
        pruneInMemory(cutoff);
        return;
    }
    // Every session of the user, not only the current one: the server selects by the time tag.
    const auto user = core_.currentUser();
    std::vector<std::string> old;
    try {
        // With nobody signed in, the list stays empty and pruning reports nothing to prune instead
        // of failing.
        if (user) old = segmentIdsWhere(userSegmentsBefore(user->id, cutoff));
        Log::line("🧹", "ChromaDB", "Found " + count(old.size()) + " segments to prune");
        if (old.empty()) {
            Log::line("✅", "ChromaDB", "No segments to prune");
            return;
        }
        deleteInBatches(old, "Pruning");
    } catch (const std::exception& error) {
        Log::line("❌", "ChromaDB", std::string("Pruning failed: ") + error.what());
        // Failures from listing or deleting are logged and then rethrown to the caller.
        throw;
    }
    Log::line("✅", "ChromaDB", "Successfully pruned " + count(old.size()) + " old segments");
}

}  // namespace velko
