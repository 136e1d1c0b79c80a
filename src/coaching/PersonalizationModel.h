#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "coaching/CoachingEnums.h"
#include "coaching/UserCoachingProfile.h"
#include "platform/Clock.h"

namespace velko::coaching {

// One metadata value: what the callers attach is text, whole numbers, fractions and truth values.
using MetadataValue = std::variant<std::string, std::int64_t, double, bool>;
// Values under string keys: the metadata a caller attaches to an interaction.
using ValueMap = std::map<std::string, MetadataValue>;

// The latest interaction with one suggestion, as the personalisation engine keeps it.
struct SuggestionInteraction {
    std::string suggestionId;
    std::string suggestionText;
    PersonalizedSuggestionType suggestionType = PersonalizedSuggestionType::suggestion;
    SuggestionInteractionType interactionType = SuggestionInteractionType::accepted;
    WallTime timestamp;  // when the engine received it
    ValueMap contextData;
    // Moved only by conversation outcomes, and not bounded.
    double effectivenessScore = 0.0;
};

// Running counters per suggestion type.
struct UserPreferences {
    static constexpr std::size_t successfulTimingsLimit = 50;

    std::map<PersonalizedSuggestionType, std::int64_t> typePreferences;
    std::vector<WallTime> successfulTimings;  // oldest first
    std::map<PersonalizedSuggestionType, std::int64_t> modificationPatterns;
};

struct CoachingPattern {
    PersonalizedSuggestionType type = PersonalizedSuggestionType::suggestion;
    double successRate = 0;  // 0 to 1
    ValueMap commonContext;
    double optimalTiming = 3.0;
    std::int64_t effectiveCount = 0;

    bool operator==(const CoachingPattern&) const = default;
};

// Counts one interaction into the preferences of its suggestion type.
void updateUserPreferences(UserPreferences& preferences, const SuggestionInteraction& interaction);

// One pattern per suggestion type with at least 3 accepted or acted interactions, the most
// successful first. Types are visited in declaration order, which orders equal rates.
std::vector<CoachingPattern> analyzeInteractions(
    const std::vector<SuggestionInteraction>& interactions);

// The profile the patterns make: their types (best three) and mean success rate.
UserCoachingProfile buildProfileFromPatterns(const std::vector<CoachingPattern>& patterns,
                                             std::int64_t interactionCount, WallTime now);

}  // namespace velko::coaching
