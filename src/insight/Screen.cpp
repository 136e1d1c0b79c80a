/*
 * Gives the text forms of insight types and screen content types. Each switch covers every case.
 */
#include "insight/Screen.h"

namespace velko {

std::string rawValue(InsightType type) {
    switch (type) {
        case InsightType::screenConversationAlignment: return "screen_conversation_alignment";
        case InsightType::contextualOpportunity: return "contextual_opportunity";
        case InsightType::relevanceAlert: return "relevance_alert";
    }
    // An out-of-range value reads as the first insight kind. Content types fall back to
    // application, the struct's default.
    return "screen_conversation_alignment";
}

std::string rawValue(ScreenContentType type) {
    switch (type) {
        case ScreenContentType::presentation: return "presentation";
        case ScreenContentType::document: return "document";
        case ScreenContentType::email: return "email";
        case ScreenContentType::calendar: return "calendar";
        case ScreenContentType::web: return "web";
        case ScreenContentType::application: return "application";
    }
    return "application";
}

}  // namespace velko
