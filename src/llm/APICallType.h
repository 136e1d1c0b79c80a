/*
 * Declares the kinds of analysis an accounted language-model call is filed under, a list of all of
 * them, and the conversion to and from their stored strings.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velko {

// The kind of analysis an accounted language-model call served.
enum class APICallType {
    conversationSummary,
    actionResolution,
    topicAnalysis,
    stageDetection,
    objectionDetection,
    coachingSuggestion,
    multiModalAnalysis,
};

// Every enumerator in declaration order; apiCallTypeFromRawValue searches this array, so a new
// kind must be added here as well as to rawValue's switch.
inline constexpr std::array allAPICallTypes{
    APICallType::conversationSummary, APICallType::actionResolution,
    APICallType::topicAnalysis,       APICallType::stageDetection,
    APICallType::objectionDetection,  APICallType::coachingSuggestion,
    APICallType::multiModalAnalysis,
};

// "conversation_summary", "action_resolution", ..., "multimodal_analysis".
std::string_view rawValue(APICallType type);
std::optional<APICallType> apiCallTypeFromRawValue(std::string_view raw);

}  // namespace velko
