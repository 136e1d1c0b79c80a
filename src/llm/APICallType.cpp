/*
 * Maps each analysis kind to the snake_case string it is stored under, and reads such a string
 * back by searching allAPICallTypes, so a kind missing from that array can never be read back.
 */
#include "llm/APICallType.h"

#include "llm/RawValue.h"

namespace velko {

std::string_view rawValue(APICallType type) {
    switch (type) {
        case APICallType::conversationSummary: return "conversation_summary";
        case APICallType::actionResolution: return "action_resolution";
        case APICallType::topicAnalysis: return "topic_analysis";
        case APICallType::stageDetection: return "stage_detection";
        case APICallType::objectionDetection: return "objection_detection";
        case APICallType::coachingSuggestion: return "coaching_suggestion";
        // Written without an underscore between multi and modal, unlike the enumerator's name.
        case APICallType::multiModalAnalysis: return "multimodal_analysis";
    }
    // Reached only for a value outside the enumerators; it falls back to the first kind's string.
    return "conversation_summary";
}

std::optional<APICallType> apiCallTypeFromRawValue(std::string_view raw) {
    return caseWithRawValue(allAPICallTypes, raw);
}

}  // namespace velko
