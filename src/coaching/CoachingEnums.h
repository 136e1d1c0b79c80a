#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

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

// Every case of an enumeration with its raw value, in declaration order.
template <class Enum>
struct EnumCases;

template <class Enum>
using RawCase = std::pair<Enum, std::string_view>;

// clang-format off
template <> struct EnumCases<PersonalizedSuggestionType> {
    using E = PersonalizedSuggestionType;
    static constexpr std::array<RawCase<E>, 6> table{{
        {E::suggestion, "suggestion"}, {E::question, "question"}, {E::response, "response"},
        {E::objection, "objection"}, {E::clarification, "clarification"},
        {E::followUp, "follow_up"}}};
};
template <> struct EnumCases<SuggestionInteractionType> {
    using E = SuggestionInteractionType;
    static constexpr std::array<RawCase<E>, 5> table{{
        {E::accepted, "accepted"}, {E::dismissed, "dismissed"}, {E::ignored, "ignored"},
        {E::acted, "acted"}, {E::modified, "modified"}}};
};
template <> struct EnumCases<CoachingTone> {
    using E = CoachingTone;
    static constexpr std::array<RawCase<E>, 4> table{{
        {E::supportive, "supportive"}, {E::direct, "direct"}, {E::encouraging, "encouraging"},
        {E::analytical, "analytical"}}};
};
template <> struct EnumCases<CoachingComplexity> {
    using E = CoachingComplexity;
    static constexpr std::array<RawCase<E>, 3> table{{
        {E::simple, "simple"}, {E::moderate, "moderate"}, {E::advanced, "advanced"}}};
};
template <> struct EnumCases<TrackingEventType> {
    using E = TrackingEventType;
    static constexpr std::array<RawCase<E>, 3> table{{
        {E::presentation, "presentation"}, {E::interaction, "interaction"},
        {E::outcome, "outcome"}}};
};
// clang-format on

template <class Enum>
concept CoachingEnum = requires {
    EnumCases<Enum>::table;
};

// The cases in declaration order.
template <CoachingEnum Enum>
constexpr auto allCases() {
    std::array<Enum, EnumCases<Enum>::table.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = EnumCases<Enum>::table[i].first;
    return cases;
}

template <CoachingEnum Enum>
constexpr std::string_view rawValue(Enum value) {
    for (const auto& [each, raw] : EnumCases<Enum>::table) {
        if (each == value) return raw;
    }
    return {};
}

// The case whose raw value is exactly `raw` (case-sensitive); nothing for any other text.
template <CoachingEnum Enum>
constexpr std::optional<Enum> fromRawValue(std::string_view raw) {
    for (const auto& [each, text] : EnumCases<Enum>::table) {
        if (text == raw) return each;
    }
    return std::nullopt;
}

}  // namespace velko::coaching
