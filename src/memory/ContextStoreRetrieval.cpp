/*
 * Supplies the recent, temporally weighted segments that summaries and fast context read.
 * getTemporallyWeightedSegments serves a cached list while it is non-empty, belongs to the current
 * user-and-session scope, and is younger than temporalCacheTTL. Otherwise it reads the vector
 * store from the session start, or from contextWindowSeconds ago, and widens to that window when a
 * session yields too few segments. It falls back to the user's in-memory segments on an error or
 * an empty answer. Only store results are cached, and only if cacheGeneration is unchanged since
 * the read began.
 */
#include "memory/ConversationContextStore.h"
#include "memory/TemporalWeighting.h"
#include "platform/Log.h"
#include "platform/text/Dates.h"
#include "platform/text/Text.h"
#include "vectorstore/SegmentFilters.h"

namespace velko {
namespace {

// Upper bound on segments requested per store read, applied before tracking records are removed.
constexpr int sessionReadLimit = 50;
// A session answer below this count triggers the wider time-window read.
constexpr std::size_t fewSessionSegments = 3;

void logSessionAnswer(const ConversationContextStore::Segments& segments, WallTime windowStart,
                      WallTime now) {
    const std::string count = std::to_string(segments.size());
    Log::line("🔍", "SESSION FILTER DEBUG", "Session segments: " + count);
    Log::print("   Session start time: " + Dates::description(windowStart));
    if (!segments.empty()) {
        Log::print("   Available range: " + Dates::description(segments.back().timestamp) + " to " +
                   Dates::description(segments.front().timestamp));
        const auto ago =
            std::chrono::duration_cast<std::chrono::seconds>(now - segments.front().timestamp);
        Log::print("   Time difference: " + std::to_string(ago.count()) + "s ago");
    }
    Log::line("🎯", "DEBUG SEGMENT RETRIEVAL", "Session-based ChromaDB results:");
    Log::print("   Session segments: " + count);
    Log::print("   Combined segments: " + count);
    // Previews at most the first three segments.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, segments.size()); ++i) {
        Log::print("   [" + std::to_string(i) + "] " + segments[i].speaker.value_or("unknown") +
                   ": '" + Text::prefix(segments[i].text, 60) + "...'");
    }
}

}  // namespace

ConversationContextStore::Segments ConversationContextStore::getTemporallyWeightedSegments() {
    // Computed before the lock; it becomes part of the cache key, so switching user or session
    // misses the cache.
    const CacheScope scope = currentScope();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        const auto& cached = state_.temporalCache;
        // An empty cached list is never served; it is read again.
        if (cached && !cached->segments.empty() && cached->scope == scope &&
            toSeconds(clock_.now() - cached->storedAt) < temporalCacheTTL) {
            Log::line("🚀", "TEMPORAL CACHE",
                      "Using cached temporal segments (" + std::to_string(cached->segments.size()) +
                          " segments)");
            return cached->segments;
        }
        // Recorded before the unlocked read so cacheTemporalSegments can tell whether an
        // invalidation happened meanwhile.
        generation = state_.cacheGeneration;
    }
    const WallTime now = clock_.wallNow();
    Segments segments;
    try {
        segments = weightedFromStorage(now);
    } catch (const std::exception& error) {
        Log::line("❌", "TEMPORAL WEIGHTING",
                  std::string("ChromaDB error: ") + error.what() + ", using memory fallback");
        // A failed read is not kept: the next tick asks again.
        return memoryFallback(now);
    }
    // An empty store answer goes to the in-memory fallback and is not cached.
    if (segments.empty()) return memoryFallback(now);
    cacheTemporalSegments(segments, scope, generation);
    return segments;
}

CacheScope ConversationContextStore::currentScope() const {
    const auto user = deps_.users.currentUser();
    const auto session = currentSession();
    // A missing user or session becomes an empty id, so all signed-out or sessionless reads share
    // one scope.
    return {user ? user->id : "", session ? session->id : ""};
}

// The weighted session segments; none when the store has none. Throws when the vector store
// fails or nobody is signed in.
ConversationContextStore::Segments ConversationContextStore::weightedFromStorage(WallTime now) {
    const auto sessionStart = currentSessionStartTime();
    // Without a session start, the window is the last contextWindowSeconds.
    const WallTime windowStart = sessionStart.value_or(now - seconds(contextWindowSeconds));
    Log::line("🎯", "SESSION",
              "Using session-aware filtering from: " + Dates::description(windowStart));
    Log::print("   Current session start: " +
               (sessionStart ? Dates::description(*sessionStart) : std::string("not set")));
    const auto user = deps_.users.currentUser();
    // Throwing here sends the caller to the in-memory fallback through its catch.
    if (!user) throw std::runtime_error("No authenticated user");
    auto answer = deps_.storage.getSessionSegments(user->id, windowStart, sessionReadLimit);
    // Widens only when a session start exists; without one the window is already the time window.
    // For example, 2 segments in a running session trigger the reread.
    if (answer.size() < fewSessionSegments && sessionStart) {
        Log::line("⚠️", "SESSION FALLBACK",
                  "Only " + std::to_string(answer.size()) +
                      " segments in current session, expanding to 30-min window");
        answer = deps_.storage.getSessionSegments(user->id, now - seconds(contextWindowSeconds),
                                                  sessionReadLimit);
    }
    // Tracking records are removed after the limit is applied, so the result can be smaller than
    // sessionReadLimit.
    answer = withoutTrackingRecords(std::move(answer));
    logSessionAnswer(answer, windowStart, now);
    if (answer.empty()) {
        Log::line("⚠️", "TEMPORAL WEIGHTING",
                  "ChromaDB returned no segments, using memory fallback");
        return {};
    }
    // Weighted against a fresh wall time rather than the now used for the window.
    auto weighted = applyTemporalWeighting(answer, clock_.wallNow());
    Log::line("🎯", "DEBUG SEGMENT RETRIEVAL",
              "Returning " + std::to_string(weighted.size()) + " weighted segments");
    return weighted;
}

// The signed-in user's in-memory segments of the last 30 minutes, weighted like the server's:
// the analysis sees the same small recent window whichever store answers.
ConversationContextStore::Segments ConversationContextStore::memoryFallback(WallTime now) {
    Log::line("🧠", "MEMORY FALLBACK",
              "Using local in-memory segments to avoid circular dependencies");
    auto segments = withoutTrackingRecords(
        deps_.storage.memorySegmentsOfCurrentUser(now - seconds(contextWindowSeconds)));
    Log::line("🧠", "MEMORY FALLBACK",
              "Using " + std::to_string(segments.size()) +
                  " local in-memory segments for temporal weighting");
    return applyTemporalWeighting(segments, now);
}

// A result read before the cache was invalidated is stale: it does not take the slot.
void ConversationContextStore::cacheTemporalSegments(const Segments& segments,
                                                     const CacheScope& scope,
                                                     std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    // A changed generation means the cache was cleared during the read, so this older result is
    // dropped.
    if (state_.cacheGeneration != generation) return;
    state_.temporalCache = State::TemporalCache{segments, scope, clock_.now()};
}

ConversationContextStore::Segments ConversationContextStore::getFastContextSegments(
    std::size_t limit) {
    auto segments = getTemporallyWeightedSegments();
    // Keeps the highest-ranked segments in the order the weighting returned them.
    if (segments.size() > limit) segments.resize(limit);
    Log::line("🔍", "FAST CONTEXT DEBUG",
              "Fast context returned " + std::to_string(segments.size()) +
                  " segments for coaching/summaries");
    return segments;
}

}  // namespace velko
