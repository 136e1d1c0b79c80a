/*
 * Turns suggestion interactions into per-type counters, per-type patterns, and then a coaching
 * profile. updateUserPreferences folds one interaction into running counters. analyzeInteractions
 * scans a whole history type by type and keeps the types with enough successes, ranked by success
 * rate. buildProfileFromPatterns expects that ranked list, so its first entries are taken as the
 * best types. The three functions share no state, and the caller carries preferences and history
 * between calls.
 */
#include "coaching/PersonalizationModel.h"

#include <algorithm>

namespace velko::coaching {
namespace {

// This is an absolute count, not a share: 3 successes out of 10 form a pattern, but 2 out of 2 do
// not.
constexpr std::size_t minimumSuccessfulForPattern = 3;
constexpr std::size_t preferredTypesLimit = 3;

bool isSuccessful(SuggestionInteractionType kind) {
    return kind == SuggestionInteractionType::accepted || kind == SuggestionInteractionType::acted;
}

}  // namespace

void updateUserPreferences(UserPreferences& preferences, const SuggestionInteraction& interaction) {
    const PersonalizedSuggestionType type = interaction.suggestionType;
    switch (interaction.interactionType) {
        case SuggestionInteractionType::accepted:
        case SuggestionInteractionType::acted: {
            // operator[] starts an unseen type at zero, so its first success gives 1.
            ++preferences.typePreferences[type];
            auto& timings = preferences.successfulTimings;
            // Drops the oldest timestamp before appending, so the list never exceeds the limit;
            // erasing the front of a vector shifts every remaining element.
            if (timings.size() >= UserPreferences::successfulTimingsLimit)
                timings.erase(timings.begin());
            timings.push_back(interaction.timestamp);
            break;
        }
        case SuggestionInteractionType::dismissed:
        case SuggestionInteractionType::ignored: {
            // An unseen type is created at zero here, so dismissing it leaves 0 rather than -1.
            auto& preference = preferences.typePreferences[type];
            preference = std::max<std::int64_t>(0, preference - 1);
            break;
        }
        // A modification leaves typePreferences untouched and is counted only in its own table.
        case SuggestionInteractionType::modified: ++preferences.modificationPatterns[type]; break;
    }
}

std::vector<CoachingPattern> analyzeInteractions(
    const std::vector<SuggestionInteraction>& interactions) {
    std::vector<CoachingPattern> patterns;
    // Every type rescans the whole history, so the cost is the number of types times the number of
    // interactions.
    for (const auto type : allCases<PersonalizedSuggestionType>()) {
        std::size_t total = 0;
        std::size_t successful = 0;
        for (const auto& interaction : interactions) {
            if (interaction.suggestionType != type) continue;
            ++total;
            if (isSuccessful(interaction.interactionType)) ++successful;
        }
        if (successful < minimumSuccessfulForPattern) continue;
        // The rate divides by every interaction of the type, dismissals and modifications
        // included: 3 accepted out of 4 gives 0.75. total is at least 3 here, so the division is
        // never by zero.
        patterns.push_back({type,
                            double(successful) / double(total),
                            {},
                            3.0,
                            static_cast<std::int64_t>(successful)});
    }
    std::stable_sort(patterns.begin(), patterns.end(),
                     [](const auto& a, const auto& b) { return a.successRate > b.successRate; });
    return patterns;
}

UserCoachingProfile buildProfileFromPatterns(const std::vector<CoachingPattern>& patterns,
                                             std::int64_t interactionCount, WallTime now) {
    UserCoachingProfile profile;
    // Takes the first three entries as given, or fewer if there are fewer patterns; it does no
    // ranking itself.
    for (std::size_t i = 0; i < patterns.size() && i < preferredTypesLimit; ++i)
        profile.preferredSuggestionTypes.push_back(patterns[i].type);
    // These settings are fixed and do not depend on the patterns.
    profile.preferredTone = CoachingTone::supportive;
    profile.optimalSuggestionCount = 3;
    profile.preferredResponseTiming = 2.0;
    profile.preferredComplexity = CoachingComplexity::moderate;
    // This is the unweighted mean over all patterns, not just the first three: rates 1.0 and 0.5
    // give 0.75, and no patterns give 0.
    double rates = 0;
    for (const auto& pattern : patterns) rates += pattern.successRate;
    profile.overallEffectiveness = patterns.empty() ? 0.0 : rates / double(patterns.size());
    profile.lastUpdated = now;
    profile.interactionCount = interactionCount;
    return profile;
}

}  // namespace velko::coaching
