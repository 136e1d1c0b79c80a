/*
 * Answers a query with ranked segments and caches each answer per scope and query. getFastContext
 * tries the cache first. On a miss it reads the store's weighted segments, takes the first `limit`
 * of them as recent candidates and the first `limit` word matches, and has rankSegments score and
 * merge both lists. Answers are written back only while their scope is still current. Every call,
 * whether a hit or a miss, feeds the running mean of retrieval time.
 */
#include "memory/analysis/FastContextRetrieval.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

// Each of these words adds 0.1 to a matching segment's keyword score; they are found as substrings
// of the lowercased text.
constexpr std::array<std::string_view, 6> keywordList{"need",   "want",     "concern",
                                                      "budget", "timeline", "decision"};

// Falls linearly from 1.5 for a brand-new segment to 0 at ten minutes old and stays at 0 after
// that; e.g. 300 s old gives (1 − 300/600) × 1.5 = 0.75.
double recencyScore(const ConversationSegment& segment, WallTime now) {
    const double age = toSeconds(now - segment.timestamp);
    return std::max(0.0, 1.0 - age / 600.0) * 1.5;
}

// Starts at 0.7 for text containing a question mark, else 0.5, adds 0.1 per listed word present,
// and caps at 1.0; e.g. "What is the budget and timeline?" scores 0.7 + 0.2 = 0.9, and a repeated
// word counts once.
double keywordScore(const ConversationSegment& segment) {
    const std::string lower = Text::lowercased(segment.text);
    const double base = segment.text.find('?') != std::string::npos ? 0.7 : 0.5;
    const auto words = std::count_if(keywordList.begin(), keywordList.end(), [&](auto word) {
        return lower.find(word) != std::string::npos;
    });
    return std::min(1.0, base + 0.1 * static_cast<double>(words));
}

// Keeps the first n in the store's order, so that order decides which segments count as recent.
std::vector<ConversationSegment> firstOf(std::vector<ConversationSegment> segments, size_t n) {
    if (segments.size() > n) segments.resize(n);
    return segments;
}

}  // namespace

FastContextRetrieval::FastContextRetrieval(WeightedSegmentSource& store, Clock& clock,
                                           NotificationCenter& center)
    : store_(store),
      clock_(clock),
      scope_(center, [this] { recentContexts_.write([](auto& contexts) { contexts.clear(); }); }) {}

std::vector<ConversationSegment> FastContextRetrieval::getFastContext(const std::string& query,
                                                                      int limit) {
    // The start is taken before the cache lookup, so hits are timed too.
    const TimePoint start = clock_.now();
    // Keyed by who asks now, not by whom the session started for.
    const ScopedQuery key{store_.currentScope(), query};
    if (auto cached = getCachedContext(key)) {
        Log::line("⚡", "FAST CONTEXT", "Cache hit for query");
        recordRetrieval(start);
        return *cached;
    }
    // A negative limit becomes 0, which leaves both candidate lists and the answer empty; that
    // empty answer is still cached.
    const auto count = static_cast<size_t>(std::max(limit, 0));
    const auto segments = store_.getTemporallyWeightedSegments();
    std::vector<ConversationSegment> matches;
    std::copy_if(segments.begin(), segments.end(), std::back_inserter(matches),
                 [&](const ConversationSegment& segment) { return matchesQuery(segment, query); });
    // Both lists are cut to the limit before ranking, so a match beyond the first `limit` matches
    // is never considered.
    auto answer = rankSegments(firstOf(segments, count), firstOf(std::move(matches), count), count);
    // Stored under the query alone, so a later call with a larger limit gets this shorter answer
    // until it expires.
    cacheContext(key, answer);
    recordRetrieval(start);
    Log::line(
        "⚡", "FAST CONTEXT",
        "Retrieved in " + NumberText::fixed(toSeconds(clock_.now() - start) * 1000, 0) + "ms");
    return answer;
}

// Case-insensitive substring test for each query word: "plan" matches "planning"; a query with no
// words matches nothing.
bool FastContextRetrieval::matchesQuery(const ConversationSegment& segment,
                                        const std::string& query) {
    const std::string text = Text::lowercased(segment.text);
    const auto pieces = Text::words(Text::lowercased(query));
    return std::any_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
        return text.find(piece) != std::string::npos;
    });
}

// Recent segments get recency scores, and matches not already scored (by id) get keyword scores,
// so a segment in both lists keeps its recency score. The stable sort orders by descending score,
// with ties kept in insertion order, and the top `limit` are copied out. The pointers refer to the
// input vectors, which outlive this call.
std::vector<ConversationSegment> FastContextRetrieval::rankSegments(
    const std::vector<ConversationSegment>& recent, const std::vector<ConversationSegment>& matches,
    size_t limit) const {
    const WallTime now = clock_.wallNow();
    std::vector<std::pair<const ConversationSegment*, double>> scored;
    for (const auto& segment : recent) scored.emplace_back(&segment, recencyScore(segment, now));
    for (const auto& segment : matches) {
        // Compares against everything scored so far, so repeated ids among the matches are also
        // added only once.
        const bool seen = std::any_of(scored.begin(), scored.end(), [&](const auto& entry) {
            return entry.first->id == segment.id;
        });
        if (!seen) scored.emplace_back(&segment, keywordScore(segment));
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<ConversationSegment> ranked;
    for (size_t i = 0; i < std::min(limit, scored.size()); ++i) ranked.push_back(*scored[i].first);
    return ranked;
}

std::optional<std::vector<ConversationSegment>> FastContextRetrieval::getCachedContext(
    const ScopedQuery& key) {
    const TimePoint now = clock_.now();
    // Expired entries go as soon as they are met, so the lookup takes the writer's lock.
    return recentContexts_.write(
        [&](auto& contexts) -> std::optional<std::vector<ConversationSegment>> {
            const auto it = contexts.find(key);
            if (it == contexts.end()) return std::nullopt;
            // The test is strictly greater, so an entry exactly ten minutes old still counts as
            // fresh.
            if (now - it->second.timestamp > cacheExpiration) {
                contexts.erase(it);
                return std::nullopt;
            }
            return it->second.segments;
        });
}

void FastContextRetrieval::cacheContext(const ScopedQuery& key,
                                        std::vector<ConversationSegment> segments) {
    const TimePoint now = clock_.now();
    recentContexts_.write([&](auto& contexts) {
        // An answer computed for a session that has since ended is not kept.
        if (!scope_.isCurrent(std::get<0>(key))) return;
        // Replaces any answer for the same scope and query and restamps it with the current time.
        contexts.insert_or_assign(key, CachedContext{std::move(segments), now});
        // Inserts add at most one entry at a time, so one eviction brings the map back to
        // maxCacheSize.
        if (contexts.size() > maxCacheSize) evictOldestContext(contexts);
    });
}

// Removes the entry stored longest ago; lookups never refresh timestamps, so frequently read
// answers are not favoured.
void FastContextRetrieval::evictOldestContext(std::map<ScopedQuery, CachedContext>& contexts) {
    const auto oldest = std::min_element(
        contexts.begin(), contexts.end(),
        [](const auto& a, const auto& b) { return a.second.timestamp < b.second.timestamp; });
    if (oldest != contexts.end()) contexts.erase(oldest);
}

void FastContextRetrieval::recordRetrieval(TimePoint start) {
    const double elapsed = toSeconds(clock_.now() - start);
    statistics_.write([&](Statistics& stats) {
        const auto n = static_cast<double>(++stats.retrievalCount);
        // Incremental mean: e.g. an old average of 0.004 s over one retrieval and a new 0.010 s
        // give (0.010 + 0.004 × 1) / 2 = 0.007.
        stats.averageRetrievalTime = (elapsed + stats.averageRetrievalTime * (n - 1)) / n;
    });
}

double FastContextRetrieval::averageRetrievalTime() const {
    return statistics_.read([](const Statistics& stats) { return stats.averageRetrievalTime; });
}

int64_t FastContextRetrieval::retrievalCount() const {
    return statistics_.read([](const Statistics& stats) { return stats.retrievalCount; });
}

void FastContextRetrieval::sessionDidStart(const CacheScope& scope) {
    // From here on, answers computed under an earlier scope fail the isCurrent check and are not
    // stored.
    scope_.reset(scope);
}

void FastContextRetrieval::sessionDidEnd() {
    scope_.reset({});
}

}  // namespace velko
