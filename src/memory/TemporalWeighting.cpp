#include "memory/TemporalWeighting.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "memory/TextComparison.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

constexpr double recentAge = 120.0;
constexpr std::size_t maxRecent = 12;
constexpr std::size_t maxHistorical = 3;

struct Weighted {
    ConversationSegment segment;
    double weight;
};

double recencyScore(double age) {
    if (age < 60) return 100 * std::exp(-age / 30);
    if (age < 300) return 50 * std::exp(-(age - 60) / 120);
    return 10;
}

double lengthScore(const std::string& text) {
    return std::min(static_cast<double>(Text::characterCount(text)) / 10, 20.0);
}

double speakerScore(const std::optional<std::string>& speaker) {
    return speaker && *speaker != "Speaker" && *speaker != "unknown" ? 15 : 0;
}

double ageOf(const ConversationSegment& segment, WallTime now) {
    return toSeconds(now - segment.timestamp);
}

std::vector<Weighted> scoreDistinctTexts(const std::vector<ConversationSegment>& segments,
                                         WallTime now) {
    std::unordered_set<std::string> seenTexts;
    std::vector<Weighted> scored;
    for (const auto& segment : segments) {
        if (!seenTexts.insert(normalizeTextForComparison(segment.text)).second) continue;
        scored.push_back({segment, temporalWeight(segment, ageOf(segment, now))});
    }
    return scored;
}

}  // namespace

std::vector<ConversationSegment> removeDuplicateSegments(
    const std::vector<ConversationSegment>& segments, std::set<std::string>& seen) {
    std::vector<ConversationSegment> unique;
    for (const auto& segment : segments) {
        if (seen.insert(segment.id).second) unique.push_back(segment);
    }
    return unique;
}

double temporalWeight(const ConversationSegment& segment, double age) {
    return recencyScore(age) + lengthScore(segment.text) + speakerScore(segment.speaker);
}

std::vector<ConversationSegment> applyTemporalWeighting(
    const std::vector<ConversationSegment>& segments, WallTime now) {
    std::set<std::string> seenIds;
    const auto unique = removeDuplicateSegments(segments, seenIds);
    auto scored = scoreDistinctTexts(unique, now);
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Weighted& a, const Weighted& b) { return a.weight > b.weight; });
    std::vector<ConversationSegment> recent;
    std::vector<ConversationSegment> historical;
    for (auto& record : scored) {
        if (ageOf(record.segment, now) < recentAge && recent.size() < maxRecent) {
            recent.push_back(std::move(record.segment));
        } else if (historical.size() < maxHistorical) {
            historical.push_back(std::move(record.segment));
        }
    }
    const std::size_t recentCount = recent.size();
    const std::size_t historicalCount = historical.size();
    recent.insert(recent.end(), std::make_move_iterator(historical.begin()),
                  std::make_move_iterator(historical.end()));
    Log::line("🎯", "TEMPORAL WEIGHTING",
              "Processed: " + std::to_string(unique.size()) + " → " +
                  std::to_string(recent.size()) + " segments");
    Log::print("   Recent (< 2min): " + std::to_string(recentCount) +
               ", Historical: " + std::to_string(historicalCount));
    return recent;
}

}  // namespace velko
