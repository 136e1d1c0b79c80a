#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "coaching/CoachingEnums.h"
#include "platform/Clock.h"

namespace velko::coaching {

// What the personalisation engine has learnt of how the user takes coaching. Kept in the
// settings store under "UserCoachingProfile" and the user's id as a JSON object whose keys are
// the field names.
struct UserCoachingProfile {
    static constexpr const char* defaultsKey = "UserCoachingProfile";

    std::vector<PersonalizedSuggestionType> preferredSuggestionTypes;  // best first
    CoachingTone preferredTone = CoachingTone::supportive;
    std::int64_t optimalSuggestionCount = 3;
    double preferredResponseTiming = 3.0;
    CoachingComplexity preferredComplexity = CoachingComplexity::moderate;
    double overallEffectiveness = 0.0;  // 0 to 1
    WallTime lastUpdated;
    std::int64_t interactionCount = 0;

    bool operator==(const UserCoachingProfile&) const = default;

    // The profile of a user nothing has been learnt of yet, as of `now`.
    static UserCoachingProfile makeDefault(WallTime now);
};

// The date as seconds since 2001-01-01 UTC.
nlohmann::json encodeProfile(const UserCoachingProfile& profile);
// All or nothing: every key present with a value of its type and every raw value known, or
// nothing. Keys the record does not know are ignored.
std::optional<UserCoachingProfile> decodeProfile(const nlohmann::json& json);

}  // namespace velko::coaching
