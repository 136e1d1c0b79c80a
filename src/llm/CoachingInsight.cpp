/*
 * Reads coaching hints from a model answer: each line beginning with a known tag becomes one
 * insight with a fresh id and the tag's fixed confidence. An answer with no tagged line becomes a
 * single lower-confidence suggestion of its whole text.
 */
#include "llm/CoachingInsight.h"

#include <optional>

#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

struct Prefix {
    std::string_view text;
    CoachingInsight::InsightType type;
    float confidence;
};

// Tags are matched with starts_with, so leading spaces or lower case make a line miss.
constexpr Prefix kPrefixes[] = {
    {"SUGGESTION:", CoachingInsight::InsightType::suggestion, 0.8F},
    {"WARNING:", CoachingInsight::InsightType::warning, 0.9F},
    {"INSIGHT:", CoachingInsight::InsightType::insight, 0.85F},
};

constexpr float kWholeTextConfidence = 0.7F;

std::optional<CoachingInsight> insightOfLine(std::string_view line) {
    for (const auto& prefix : kPrefixes) {
        if (!line.starts_with(prefix.text)) continue;
        return CoachingInsight{
            Uuid::random(), prefix.type,
            Text::trimmed(line.substr(prefix.text.size()), CharacterSet::whitespaces),
            prefix.confidence};
    }
    return std::nullopt;
}

}  // namespace

std::vector<CoachingInsight> parseInsights(std::string_view text) {
    std::vector<CoachingInsight> insights;
    for (const auto& line : Text::split(text, CharacterSet::newlines)) {
        if (auto insight = insightOfLine(line)) insights.push_back(std::move(*insight));
    }
    // Whitespace-only text is not empty, so it still yields a fallback suggestion.
    if (insights.empty() && !text.empty()) {
        insights.push_back({Uuid::random(), CoachingInsight::InsightType::suggestion,
                            Text::trimmed(text), kWholeTextConfidence});
    }
    return insights;
}

}  // namespace velko
