#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velko::coaching {

// The string-backed enumerations of the coaching profile and of suggestion tracking. The raw
// value is the stored JSON form and what logs and vector-store metadata write. Case order is
// declaration order: statistics walk the suggestion types in it.

enum class PersonalizedSuggestionType {
    suggestion,
    question,
    response,
    objection,
    clarification,
    followUp,
};

enum class SuggestionInteractionType { accepted, dismissed, ignored, acted, modified };

enum class CoachingTone { supportive, direct, encouraging, analytical };

enum class CoachingComplexity { simple, moderate, advanced };

enum class TrackingEventType { presentation, interaction, outcome };

std::string_view rawValue(PersonalizedSuggestionType type);
std::string_view rawValue(SuggestionInteractionType type);
std::string_view rawValue(CoachingTone tone);
std::string_view rawValue(CoachingComplexity complexity);
std::string_view rawValue(TrackingEventType type);

// Every case of an enumeration, in declaration order.
template <class Enum>
struct EnumCases;

// clang-format off
template <> struct EnumCases<PersonalizedSuggestionType> {
    using E = PersonalizedSuggestionType;
    static constexpr std::array all{E::suggestion, E::question, E::response, E::objection,
                                    E::clarification, E::followUp};
};
template <> struct EnumCases<SuggestionInteractionType> {
    using E = SuggestionInteractionType;
    static constexpr std::array all{E::accepted, E::dismissed, E::ignored, E::acted, E::modified};
};
template <> struct EnumCases<CoachingTone> {
    using E = CoachingTone;
    static constexpr std::array all{E::supportive, E::direct, E::encouraging, E::analytical};
};
template <> struct EnumCases<CoachingComplexity> {
    using E = CoachingComplexity;
    static constexpr std::array all{E::simple, E::moderate, E::advanced};
};
template <> struct EnumCases<TrackingEventType> {
    using E = TrackingEventType;
    static constexpr std::array all{E::presentation, E::interaction, E::outcome};
};
// clang-format on

// The case whose raw value is exactly `raw` (case-sensitive); nothing for any other text.
template <class Enum>
std::optional<Enum> fromRawValue(std::string_view raw) {
    for (const Enum value : EnumCases<Enum>::all) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

}  // namespace velko::coaching
