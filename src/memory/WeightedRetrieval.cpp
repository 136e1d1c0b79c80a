/*
 * Serves the analyses a recency-weighted slice of the conversation. A read asks the session
 * callback for scope and start, and returns the cached answer for that scope if it is younger than
 * 5 s. Otherwise it reads the vector store, weights the result and caches it, or falls back to
 * in-memory segments when the store fails or returns nothing. The mutex guards only the cache and
 * the generation, so two reads can both go to the store at once.
 */
#include "memory/WeightedRetrieval.h"

#include "memory/TemporalWeighting.h"
#include "platform/Log.h"
#include "platform/text/Dates.h"
#include "platform/text/Text.h"
#include "vectorstore/SegmentFilters.h"

namespace velko {
namespace {

constexpr int sessionReadLimit = 50;
constexpr std::size_t fewSessionSegments = 3;

std::chrono::seconds contextWindow() {
    return std::chrono::seconds(static_cast<int>(WeightedRetrieval::contextWindowSeconds));
}

// Logs the answer after tracking records are removed and before weighting. back() is printed as
// the start of the range and front() as its end and as the age reference.
void logSessionAnswer(const WeightedRetrieval::Segments& segments, WallTime windowStart,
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
    // At most three segments are printed, each text cut by Text::prefix to 60.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, segments.size()); ++i) {
        Log::print("   [" + std::to_string(i) + "] " + segments[i].speaker.value_or("unknown") +
                   ": '" + Text::prefix(segments[i].text, 60) + "...'");
    }
}

}  // namespace

WeightedRetrieval::WeightedRetrieval(SegmentStorage& storage, CurrentUserProvider& users,
                                     const Clock& clock, std::function<Session()> session)
    : storage_(storage), users_(users), clock_(clock), session_(std::move(session)) {}

void WeightedRetrieval::forget() {
    std::lock_guard lock(mutex_);
    cached_.reset();
    ++generation_;
}

std::uint64_t WeightedRetrieval::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

WeightedRetrieval::Segments WeightedRetrieval::getTemporallyWeightedSegments() {
    const Session session = session_();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // A hit needs an entry for the same scope stored less than 5 s ago by clock_.now(). For
        // example, an entry stored at 10.0 s answers a read at 14.9 s but not at 15.0 s.
        if (cached_ && !cached_->segments.empty() && cached_->scope == session.scope &&
            toSeconds(clock_.now() - cached_->storedAt) < cacheTTL) {
            Log::line("🚀", "TEMPORAL CACHE",
                      "Using cached temporal segments (" +
                          std::to_string(cached_->segments.size()) + " segments)");
            return cached_->segments;
        }
        // The generation is read under the same lock as the miss. A forget() between here and
        // keep() therefore makes keep() drop this result.
        generation = generation_;
    }
    const WallTime now = clock_.wallNow();
    Segments segments;
    try {
        segments = weightedFromStorage(session, now);
    } catch (const std::exception& error) {
        Log::line("❌", "TEMPORAL WEIGHTING",
                  std::string("ChromaDB error: ") + error.what() + ", using memory fallback");
        // A failed read is not kept: the next tick asks again.
        return memoryFallback(now);
    }
    // An empty store answer goes to memory too and is not cached, so the next call asks the store
    // again.
    if (segments.empty()) return memoryFallback(now);
    keep(segments, session.scope, generation);
    return segments;
}

// The weighted session segments; none when the store has none. Throws when the vector store
// fails or nobody is signed in.
WeightedRetrieval::Segments WeightedRetrieval::weightedFromStorage(const Session& session,
                                                                   WallTime now) {
    const auto& sessionStart = session.startTime;
    // Without a session start, the window is the last 1800 s.
    const WallTime windowStart = sessionStart.value_or(now - contextWindow());
    Log::line("🎯", "SESSION",
              "Using session-aware filtering from: " + Dates::description(windowStart));
    Log::print("   Current session start: " +
               (sessionStart ? Dates::description(*sessionStart) : std::string("not set")));
    const auto user = users_.currentUser();
    // Thrown to the caller's catch, which answers from memory.
    if (!user) throw std::runtime_error("No authenticated user");
    auto answer = storage_.getSessionSegments(user->id, windowStart, sessionReadLimit);
    // Widening happens only when a session start is set, since without one the first read already
    // used the 30-minute window. For example, 2 segments since a start 10 s ago lead to a reread
    // from now − 1800 s.
    if (answer.size() < fewSessionSegments && sessionStart) {
        Log::line("⚠️", "SESSION FALLBACK",
                  "Only " + std::to_string(answer.size()) +
                      " segments in current session, expanding to 30-min window");
        answer = storage_.getSessionSegments(user->id, now - contextWindow(), sessionReadLimit);
    }
    // Tracking records are removed after the three-segment check, so they count toward it.
    answer = withoutTrackingRecords(std::move(answer));
    logSessionAnswer(answer, windowStart, now);
    if (answer.empty()) {
        Log::line("⚠️", "TEMPORAL WEIGHTING",
                  "ChromaDB returned no segments, using memory fallback");
        return {};
    }
    // Ages are measured from a fresh wall time read here, not from `now`.
    auto weighted = applyTemporalWeighting(answer, clock_.wallNow());
    Log::line("🎯", "DEBUG SEGMENT RETRIEVAL",
              "Returning " + std::to_string(weighted.size()) + " weighted segments");
    return weighted;
}

// The signed-in user's in-memory segments of the last 30 minutes, weighted like the server's:
// the analysis sees the same small recent window whichever store answers.
WeightedRetrieval::Segments WeightedRetrieval::memoryFallback(WallTime now) {
    Log::line("🧠", "MEMORY FALLBACK",
              "Using local in-memory segments to avoid circular dependencies");
    // Uses the same 1800 s window as the store read, and tracking records are removed here as
    // well.
    auto segments =
        withoutTrackingRecords(storage_.memorySegmentsOfCurrentUser(now - contextWindow()));
    Log::line("🧠", "MEMORY FALLBACK",
              "Using " + std::to_string(segments.size()) +
                  " local in-memory segments for temporal weighting");
    return applyTemporalWeighting(segments, now);
}

// A result read before the cache was invalidated is stale: it does not take the slot.
void WeightedRetrieval::keep(const Segments& segments, const CacheScope& scope,
                             std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    // A forget() since this read began has moved generation_ on, so the result is dropped and the
    // cache stays empty.
    if (generation_ != generation) return;
    // storedAt comes from clock_.now(), the same clock the TTL check in
    // getTemporallyWeightedSegments reads.
    cached_ = Cached{segments, scope, clock_.now()};
}

WeightedRetrieval::Segments WeightedRetrieval::getFastContextSegments(std::size_t limit) {
    auto segments = getTemporallyWeightedSegments();
    // Truncation keeps the head of the weighted order. With 12 recent and 3 historical segments, a
    // limit of 5 returns the top 5 recent ones.
    if (segments.size() > limit) segments.resize(limit);
    Log::line("🔍", "FAST CONTEXT DEBUG",
              "Fast context returned " + std::to_string(segments.size()) +
                  " segments for coaching/summaries");
    return segments;
}

}  // namespace velko
