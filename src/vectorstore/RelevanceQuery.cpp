/*
 * Answers relevance queries by word matching over the current session's segments.
 * queryRelevantSegments checks for a signed-in user, resolves the session id through the reader,
 * reads the shared session list and hands it to performTextSearch. The cached variant builds a key
 * from the user, the session and cacheDetail, and stores each fresh result under that key.
 */
#include "vectorstore/RelevanceQuery.h"

#include <algorithm>
#include <chrono>

#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"
#include "vectorstore/LogText.h"

namespace velko {
namespace {

constexpr int sessionReadLimit = 50;
constexpr auto assumedSessionAge = std::chrono::seconds(300);

// Words of two characters or fewer are dropped, so a query made only of such words matches nothing
// and falls back to the newest segments.
std::vector<std::string> matchingWords(const std::string& query) {
    auto words = Text::split(Text::lowercased(query), CharacterSet::whitespacesAndNewlines);
    std::erase_if(words, [](const std::string& word) { return Text::characterCount(word) <= 2; });
    return words;
}

bool mentionsAny(const ConversationSegment& segment, const std::vector<std::string>& words) {
    // This is a plain substring test on lower-cased text, so "cat" also matches "concatenate".
    const std::string text = Text::lowercased(segment.text);
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& word) { return Text::contains(text, word); });
}

void logNoUser() {
    Log::line("🚨", "ChromaDB SECURITY", "No authenticated user found - returning empty segments!");
}

}  // namespace

Segments performTextSearch(const std::string& query, const Segments& segments, std::size_t limit,
                           const std::optional<TimeRange>& range) {
    const auto words = matchingWords(query);
    Segments matches;
    std::size_t found = 0;
    for (const auto& segment : segments) {
        // Segments are tested in the given order, so the first limit matches are the earliest in
        // the list, not the newest.
        if (mentionsAny(segment, words) && (!range || range->contains(segment.timestamp))) {
            // Matches beyond the limit are only counted: copying them cost more than the search.
            if (found++ < limit) matches.push_back(segment);
        }
    }
    // The fallback runs only when there were segments and none matched, and it ignores the range;
    // an empty input returns the empty matches.
    if (found == 0 && !segments.empty()) {
        Log::line("📋", "ChromaDB",
                  "No exact matches found, returning recent segments for Smart Mode");
        auto recent = newestSegments(segments, limit);
        Log::line("✅", "ChromaDB",
                  "Returning " + std::to_string(recent.size()) + " recent segments as fallback");
        return recent;
    }
    Log::line("✅", "ChromaDB", "Text search found " + std::to_string(found) + " matching segments");
    return matches;
}

std::string RelevanceQuery::cacheDetail(const std::string& query, int limit,
                                        const std::optional<TimeRange>& range) {
    // Without a range the start part is the rendering of 0.0; only the range start enters the key,
    // never its end.
    const double start =
        range ? std::chrono::duration<double>(range->start.time_since_epoch()).count() : 0.0;
    return query + "_" + std::to_string(limit) + "_" + NumberText::shortest(start);
}

WallTime RelevanceQuery::sessionStart() const {
    const auto session = core_.currentSession();
    // This guessed start, five minutes ago, matters only when the reader has to build a fallback
    // session id from it.
    return session ? session->startTime : core_.clock().wallNow() - assumedSessionAge;
}

Segments RelevanceQuery::search(const std::string& userId, const std::string& sessionId,
                                const std::string& query, int limit,
                                const std::optional<TimeRange>& range) {
    // The session's list is shared with the cache: searched where it is, and copied only when
    // records of clicked suggestions must be left out first.
    const auto session = reader_.sharedSessionSegments(userId, sessionId, sessionReadLimit);
    // A negative limit becomes 0: matches are still counted but none are returned, and the
    // fallback asks for zero newest segments.
    const std::size_t wanted = limit < 0 ? 0 : static_cast<std::size_t>(limit);
    if (std::any_of(session->begin(), session->end(),
                    [](const auto& segment) { return segment.isTrackingRecord(); })) {
        // withoutTrackingRecords takes its list by value, so the session list is copied only on
        // this path.
        return performTextSearch(query, withoutTrackingRecords(*session), wanted, range);
    }
    return performTextSearch(query, *session, wanted, range);
}

Segments RelevanceQuery::queryRelevantSegments(const std::string& query, int limit,
                                               const std::optional<TimeRange>& range) {
    const auto user = core_.currentUser();
    if (!user) {
        logNoUser();
        return {};
    }
    return search(user->id, reader_.sessionIdForRead(sessionStart()), query, limit, range);
}

Segments RelevanceQuery::queryRelevantSegmentsCached(const std::string& query, int limit,
                                                     const std::optional<TimeRange>& range) {
    // Without a user there is nothing of anyone's to answer with, cached or not.
    const auto user = core_.currentUser();
    if (!user) {
        logNoUser();
        return {};
    }
    const std::string sessionId = reader_.sessionIdForRead(sessionStart());
    const auto key =
        SegmentResultCache::queryKey(user->id, sessionId, cacheDetail(query, limit, range));
    // On a hit, the stored list is copied out and both the search and the reader's server read are
    // skipped.
    if (auto cached = core_.cache().lookup(key)) {
        Log::line("🚀", "ChromaDB",
                  "Cache hit for query: " + preview(query, 30) + " (saved ~200ms)");
        return *cached;
    }
    auto segments = search(user->id, sessionId, query, limit, range);
    core_.cache().store(key, segments);
    Log::line("🔄", "ChromaDB", "Query executed and cached: " + preview(query, 30));
    return segments;
}

}  // namespace velko
