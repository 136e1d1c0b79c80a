/*
 * Ranks transcript segments for the analysis window. Repeats by id and by normalized text are
 * dropped, and each survivor is scored by recency, length and a named speaker. The ranked segments
 * are split into a capped recent group and a capped historical group. Scoring works on pointers
 * into the input, and only the kept segments are copied out, recent first.
 */
#include "memory/TemporalWeighting.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "memory/TextComparison.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

constexpr double recentAge = 120.0;
constexpr std::size_t maxRecent = 12;
constexpr std::size_t maxHistorical = 3;

// Scored where it lies: of some fifty segments read, at most fifteen are kept, and only those
// are copied.
struct Weighted {
    const ConversationSegment* segment;
    double weight;
};

// Recency points, traced: 0 s gives 100, 30 s about 36.8, 60 s gives 50, 180 s about 18.4, and 300
// s or more a flat 10.
double recencyScore(double age) {
    if (age < 60) return 100 * std::exp(-age / 30);
    if (age < 300) return 50 * std::exp(-(age - 60) / 120);
    return 10;
}

// One point per ten characters, capped at 20 from 200 characters on.
double lengthScore(const std::string& text) {
    return std::min(static_cast<double>(Text::characterCount(text)) / 10, 20.0);
}

// 15 points for any speaker but "Speaker" and "unknown"; an absent speaker scores 0.
double speakerScore(const std::optional<std::string>& speaker) {
    return speaker && *speaker != "Speaker" && *speaker != "unknown" ? 15 : 0;
}

double ageOf(const ConversationSegment& segment, WallTime now) {
    return toSeconds(now - segment.timestamp);
}

// The first segment of each id, then of each text (as compared), scored, in input order.
std::vector<Weighted> scoreDistinct(const std::vector<ConversationSegment>& segments, WallTime now,
                                    std::size_t& uniqueIds) {
    std::unordered_set<std::string_view> seenIds;
    std::unordered_set<std::string> seenTexts;
    std::vector<Weighted> scored;
    for (const auto& segment : segments) {
        // A repeated id is skipped before its text is looked at. A new id with an already seen
        // text is still counted in seenIds, so uniqueIds counts distinct ids, not segments kept.
        // The string_views point into `segments`, which outlives the set.
        if (!seenIds.insert(segment.id).second) continue;
        if (!seenTexts.insert(normalizeTextForComparison(segment.text)).second) continue;
        scored.push_back({&segment, temporalWeight(segment, ageOf(segment, now))});
    }
    uniqueIds = seenIds.size();
    return scored;
}

}  // namespace

double temporalWeight(const ConversationSegment& segment, double age) {
    return recencyScore(age) + lengthScore(segment.text) + speakerScore(segment.speaker);
}

std::vector<ConversationSegment> applyTemporalWeighting(
    const std::vector<ConversationSegment>& segments, WallTime now) {
    std::size_t uniqueIds = 0;
    auto scored = scoreDistinct(segments, now, uniqueIds);
    // Stable, so segments of equal weight keep their input order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Weighted& a, const Weighted& b) { return a.weight > b.weight; });
    std::vector<ConversationSegment> recent;
    std::vector<ConversationSegment> historical;
    for (const auto& record : scored) {
        // Each segment younger than 120 s fills recent until 12 are taken. A 13th such segment,
        // like any older one, goes to historical while it has room for fewer than 3, and anything
        // past both caps is dropped.
        if (ageOf(*record.segment, now) < recentAge && recent.size() < maxRecent) {
            recent.push_back(*record.segment);
        } else if (historical.size() < maxHistorical) {
            historical.push_back(*record.segment);
        }
    }
    const std::size_t recentCount = recent.size();
    const std::size_t historicalCount = historical.size();
    // Historical goes after recent, and each group stays in descending weight.
    recent.insert(recent.end(), std::make_move_iterator(historical.begin()),
                  std::make_move_iterator(historical.end()));
    Log::line("🎯", "TEMPORAL WEIGHTING",
              "Processed: " + std::to_string(uniqueIds) + " → " + std::to_string(recent.size()) +
                  " segments");
    Log::print("   Recent (< 2min): " + std::to_string(recentCount) +
               ", Historical: " + std::to_string(historicalCount));
    return recent;
}

}  // namespace velko
