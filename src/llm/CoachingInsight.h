#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velko {

// One coaching hint read out of a model answer.
struct CoachingInsight {
    enum class InsightType { suggestion, warning, insight };

    std::string id;  // a fresh UUID
    InsightType type = InsightType::suggestion;
    std::string text;
    float confidence = 0;
};

// The insights of an answer: each line that starts exactly with "SUGGESTION:" (0.8), "WARNING:"
// (0.9) or "INSIGHT:" (0.85) gives one, its text the rest of the line trimmed of spaces and tabs.
// With no such line, a non-empty answer is one suggestion (0.7) of the whole text, trimmed; an
// empty answer gives none.
std::vector<CoachingInsight> parseInsights(std::string_view text);

}  // namespace velko
