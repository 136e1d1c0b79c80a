#pragma once

#include <string>

#include "coaching/CoachingEnums.h"
#include "coaching/UserCoachingProfile.h"
#include "insight/Coaching.h"

namespace velko::coaching {

// The short texts of personalised suggestions, built from the recent conversation. They name the
// other party (`otherPartyName`), "them" when nobody is named. Pure functions of their input.

// The profile's tone around the other party.
std::string generateToneBasedText(const UserCoachingProfile& profile,
                                  const PersonalizationContext& context);

// A suggestion for the gist of the last two things said, for users without a profile.
std::string generateContextBasedText(const PersonalizationContext& context);

// question for texts that ask ("ask" anywhere, "task" included, or a "?"), response for texts
// that say or tell, suggestion otherwise.
PersonalizedSuggestionType determineSuggestionType(const std::string& text);

}  // namespace velko::coaching
