/*
 * Switch-based raw values for the five coaching enumerations, giving the same strings as the
 * lookup tables in CoachingEnums.h. As exact-match non-template overloads, these are chosen over
 * the generic template rawValue for these types. The trailing return after each switch handles a
 * value outside the declared cases, such as one cast from an out-of-range integer; the template
 * would return an empty view there instead.
 */
#include "coaching/CoachingEnums.h"

namespace velko::coaching {

std::string_view rawValue(PersonalizedSuggestionType type) {
    switch (type) {
        case PersonalizedSuggestionType::suggestion: return "suggestion";
        case PersonalizedSuggestionType::question: return "question";
        case PersonalizedSuggestionType::response: return "response";
        case PersonalizedSuggestionType::objection: return "objection";
        case PersonalizedSuggestionType::clarification: return "clarification";
        case PersonalizedSuggestionType::followUp: return "follow_up";
    }
    // An undeclared value reads as the first case, "suggestion".
    return "suggestion";
}

std::string_view rawValue(SuggestionInteractionType type) {
    switch (type) {
        case SuggestionInteractionType::accepted: return "accepted";
        case SuggestionInteractionType::dismissed: return "dismissed";
        case SuggestionInteractionType::ignored: return "ignored";
        case SuggestionInteractionType::acted: return "acted";
        case SuggestionInteractionType::modified: return "modified";
    }
    // Likewise the first case, "accepted".
    return "accepted";
}

std::string_view rawValue(CoachingTone tone) {
    switch (tone) {
        case CoachingTone::supportive: return "supportive";
        case CoachingTone::direct: return "direct";
        case CoachingTone::encouraging: return "encouraging";
        case CoachingTone::analytical: return "analytical";
    }
    // Falls back to the first case, "supportive".
    return "supportive";
}

std::string_view rawValue(CoachingComplexity complexity) {
    switch (complexity) {
        case CoachingComplexity::simple: return "simple";
        case CoachingComplexity::moderate: return "moderate";
        case CoachingComplexity::advanced: return "advanced";
    }
    // Here the fallback is the middle case, "moderate", not the first.
    return "moderate";
}

std::string_view rawValue(TrackingEventType type) {
    switch (type) {
        case TrackingEventType::presentation: return "presentation";
        case TrackingEventType::interaction: return "interaction";
        case TrackingEventType::outcome: return "outcome";
    }
    // Falls back to "interaction", the second case, not the first.
    return "interaction";
}

}  // namespace velko::coaching
