/*
 * Builds the default coaching profile and converts profiles to and from the stored JSON object.
 * Enumerations travel as their raw values and the date as reference seconds. Decoding reads each
 * field in turn and gives up on the first one that fails.
 */
#include "coaching/UserCoachingProfile.h"

#include "platform/Json.h"

#include "coaching/StoredRecordFields.h"
#include "llm/JsonFields.h"
#include "platform/text/Dates.h"

namespace velko::coaching {

UserCoachingProfile UserCoachingProfile::makeDefault(WallTime now) {
    UserCoachingProfile profile;
    // The three preferred types are set in this order. Every other field keeps the struct's
    // defaults: supportive tone, count 3, timing 3.0, moderate complexity, zero effectiveness and
    // zero interactions.
    profile.preferredSuggestionTypes = {PersonalizedSuggestionType::suggestion,
                                        PersonalizedSuggestionType::question,
                                        PersonalizedSuggestionType::response};
    profile.lastUpdated = now;
    return profile;
}

nlohmann::json encodeProfile(const UserCoachingProfile& profile) {
    nlohmann::json types = nlohmann::json::array();
    // The array keeps the list's order, so the best type is still first after a round trip.
    for (const auto type : profile.preferredSuggestionTypes) types.push_back(rawValue(type));
    return {{"preferredSuggestionTypes", std::move(types)},
            {"preferredTone", rawValue(profile.preferredTone)},
            {"optimalSuggestionCount", profile.optimalSuggestionCount},
            {"preferredResponseTiming", profile.preferredResponseTiming},
            {"preferredComplexity", rawValue(profile.preferredComplexity)},
            {"overallEffectiveness", profile.overallEffectiveness},
            {"lastUpdated", Dates::referenceSeconds(profile.lastUpdated)},
            {"interactionCount", profile.interactionCount}};
}

std::optional<UserCoachingProfile> decodeProfile(const nlohmann::json& json) {
    using Fields = StoredRecordFields;
    try {
        JsonFields::object(json, "UserCoachingProfile");
        UserCoachingProfile profile;
        // An empty array decodes to an empty list, not to the default three types. A single
        // unknown raw value in the array fails the whole profile.
        for (const auto& type : JsonFields::array(json, "preferredSuggestionTypes")) {
            profile.preferredSuggestionTypes.push_back(
                Fields::enumeration<PersonalizedSuggestionType>(type, "preferredSuggestionTypes"));
        }
        profile.preferredTone = Fields::enumeration<CoachingTone>(
            JsonFields::required(json, "preferredTone"), "preferredTone");
        profile.optimalSuggestionCount = Fields::wholeNumber(json, "optimalSuggestionCount");
        profile.preferredResponseTiming = JsonFields::number(json, "preferredResponseTiming");
        profile.preferredComplexity = Fields::enumeration<CoachingComplexity>(
            JsonFields::required(json, "preferredComplexity"), "preferredComplexity");
        profile.overallEffectiveness = JsonFields::number(json, "overallEffectiveness");
        // Read as the same reference seconds that encodeProfile writes.
        profile.lastUpdated = Fields::date(json, "lastUpdated");
        profile.interactionCount = Fields::wholeNumber(json, "interactionCount");
        return profile;
    } catch (const WireDecodingError&) {
        return std::nullopt;
    }
}

}  // namespace velko::coaching
