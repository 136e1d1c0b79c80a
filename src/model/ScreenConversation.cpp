/*
 * Converts screen-insight types to and from their snake_case raw values through one shared table,
 * so the two directions agree.
 */
#include "model/ScreenConversation.h"

#include <array>
#include <utility>

namespace velko {

namespace {

constexpr std::array<std::pair<ScreenContextInsightType, std::string_view>, 4> kInsightTypes{{
    {ScreenContextInsightType::screenConversationAlignment, "screen_conversation_alignment"},
    {ScreenContextInsightType::contextualOpportunity, "contextual_opportunity"},
    {ScreenContextInsightType::relevanceMismatch, "relevance_mismatch"},
    {ScreenContextInsightType::actionableContent, "actionable_content"},
}};

}  // namespace

std::string_view rawValue(ScreenContextInsightType type) {
    for (const auto& [each, text] : kInsightTypes) {
        if (each == type) return text;
    }
    // Only a value outside the enumerators reaches here, and it gets an empty view.
    return {};
}

std::optional<ScreenContextInsightType> screenContextInsightType(std::string_view text) {
    for (const auto& [each, raw] : kInsightTypes) {
        // Matching is exact and case-sensitive, so "Relevance_Mismatch" finds nothing.
        if (raw == text) return each;
    }
    return std::nullopt;
}

}  // namespace velko
