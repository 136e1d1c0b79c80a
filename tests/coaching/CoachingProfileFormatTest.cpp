/*
 * Pins down the JSON forms of the coaching profile and the tracking counters, read and written
 * with nlohmann::json. Enum raw values are exact, case-sensitive strings. The default profile and
 * a fully learnt one are encoded, decoded and re-encoded. Decoding yields nothing unless every
 * required key is present with a value of the right kind. Dates are stored as a double of
 * reference seconds, so the tests compare the date within a microsecond and all other fields
 * exactly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/Json.h"

#include "coaching/TrackingMetrics.h"
#include "coaching/UserCoachingProfile.h"
#include "platform/text/Dates.h"

namespace velko::test {
namespace {

using namespace velko::coaching;
using Json = nlohmann::json;

TEST(CoachingEnums, RawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(rawValue(PersonalizedSuggestionType::followUp), "follow_up");
    EXPECT_EQ(fromRawValue<PersonalizedSuggestionType>("follow_up"),
              PersonalizedSuggestionType::followUp);
    // The camel-case spelling of a case is not a raw value; only the exact snake-case string
    // reads, and a capital first letter is enough to fail.
    EXPECT_EQ(fromRawValue<PersonalizedSuggestionType>("followUp"), std::nullopt);
    EXPECT_EQ(fromRawValue<CoachingTone>("Supportive"), std::nullopt);
    EXPECT_EQ(fromRawValue<CoachingComplexity>("advanced"), CoachingComplexity::advanced);
    EXPECT_EQ(fromRawValue<SuggestionInteractionType>("modified"),
              SuggestionInteractionType::modified);
    EXPECT_EQ(fromRawValue<TrackingEventType>("outcome"), TrackingEventType::outcome);
    // Every case reads back from its own raw value.
    for (const auto type : allCases<PersonalizedSuggestionType>())
        EXPECT_EQ(fromRawValue<PersonalizedSuggestionType>(rawValue(type)), type);
    for (const auto kind : allCases<SuggestionInteractionType>())
        EXPECT_EQ(fromRawValue<SuggestionInteractionType>(rawValue(kind)), kind);
}

// A profile with no default values left, and a date with a fraction of a second.
UserCoachingProfile learntProfile() {
    UserCoachingProfile profile;
    profile.preferredSuggestionTypes = {PersonalizedSuggestionType::followUp,
                                        PersonalizedSuggestionType::objection};
    profile.preferredTone = CoachingTone::analytical;
    profile.optimalSuggestionCount = 5;
    profile.preferredResponseTiming = 2.5;
    profile.preferredComplexity = CoachingComplexity::advanced;
    // Two thirds has no exact binary form, so the exact equality after the text round trip shows
    // the double keeps every bit.
    profile.overallEffectiveness = 2.0 / 3.0;
    profile.lastUpdated = *Dates::fromReferenceSeconds(818'000'123.456789);
    profile.interactionCount = 42;
    return profile;
}

TEST(CoachingProfileFormat, TheDefaultProfile) {
    // The default takes its lastUpdated from the moment passed in, so the encoding must show
    // 800000000.0 reference seconds.
    const WallTime now = *Dates::fromReferenceSeconds(800'000'000);
    const auto profile = UserCoachingProfile::makeDefault(now);
    EXPECT_EQ(encodeProfile(profile), Json::parse(R"({
        "preferredSuggestionTypes": ["suggestion", "question", "response"],
        "preferredTone": "supportive", "optimalSuggestionCount": 3,
        "preferredResponseTiming": 3.0, "preferredComplexity": "moderate",
        "overallEffectiveness": 0.0, "lastUpdated": 800000000.0, "interactionCount": 0})"));
}

TEST(CoachingProfileFormat, AProfileSurvivesTheRoundTrip) {
    const auto profile = learntProfile();
    // Dumping to text and parsing again makes the checks see what storage would hand back, not the
    // in-memory JSON.
    const Json stored = Json::parse(encodeProfile(profile).dump());
    EXPECT_EQ(stored.at("preferredSuggestionTypes"), Json::parse(R"(["follow_up", "objection"])"));
    EXPECT_DOUBLE_EQ(stored.at("lastUpdated").get<double>(), 818'000'123.456789);

    const auto decoded = decodeProfile(stored);
    ASSERT_TRUE(decoded);
    // The date comes back to the precision of a double of seconds since 2001.
    EXPECT_LT(std::chrono::abs(decoded->lastUpdated - profile.lastUpdated),
              std::chrono::microseconds(1));
    auto sameDate = *decoded;
    // Overwriting the drifted date lets every remaining field be compared exactly.
    sameDate.lastUpdated = profile.lastUpdated;
    EXPECT_EQ(sameDate, profile);
    // Re-encoding the decoded profile reproduces the stored JSON, so the sub-microsecond drift
    // vanishes once the date is turned back into seconds.
    EXPECT_EQ(encodeProfile(*decoded), stored);
}

// Changes made to a valid stored profile, and whether the result still reads.
struct ProfileCase {
    const char* what;
    // Edits in place a fresh encoding of learntProfile; reads says whether decodeProfile must
    // still succeed afterwards.
    void (*change)(Json&);
    bool reads;
};

// clang-format off
const ProfileCase profileCases[] = {
    {"an unknown tone",             [](Json& j) { j["preferredTone"] = "friendly"; },                  false},
    {"a tone in another case",      [](Json& j) { j["preferredTone"] = "Direct"; },                    false},
    {"no interactionCount",         [](Json& j) { j.erase("interactionCount"); },                     false},
    {"no lastUpdated",              [](Json& j) { j.erase("lastUpdated"); },                          false},
    {"a count as text",             [](Json& j) { j["optimalSuggestionCount"] = "3"; },               false},
    {"a count with a fraction",     [](Json& j) { j["optimalSuggestionCount"] = 3.5; },               false},
    {"a count as a Boolean",        [](Json& j) { j["interactionCount"] = true; },                    false},
    {"a null timing",               [](Json& j) { j["preferredResponseTiming"] = nullptr; },          false},
    {"a date as text",              [](Json& j) { j["lastUpdated"] = "2026-12-14T00:00:00Z"; },       false},
    {"an unknown suggestion type",  [](Json& j) { j["preferredSuggestionTypes"][1] = "tip"; },        false},
    {"types not in an array",       [](Json& j) { j["preferredSuggestionTypes"] = "question"; },      false},
    {"an unknown complexity",       [](Json& j) { j["preferredComplexity"] = "expert"; },             false},
    {"no types at all",             [](Json& j) { j["preferredSuggestionTypes"] = Json::array(); },   true},
    {"whole numbers with fraction", [](Json& j) { j["interactionCount"] = 42.0; },                    true},
    {"a timing written whole",      [](Json& j) { j["preferredResponseTiming"] = 2; },                true},
    {"a key it does not know",      [](Json& j) { j["favouriteColour"] = "teal"; },                   true},
};
// clang-format on

TEST(CoachingProfileFormat, ReadingIsAllOrNothing) {
    for (const auto& c : profileCases) {
        // A fresh encoding for each case keeps one change from leaking into the next.
        Json stored = encodeProfile(learntProfile());
        c.change(stored);
        // Counts must be whole numbers, so 42.0 reads while 3.5, "3" and true do not; a timing may
        // be an integer; an empty type list and unknown keys are accepted.
        EXPECT_EQ(decodeProfile(stored).has_value(), c.reads) << c.what;
    }
    // A JSON array or string at the top gives no profile.
    EXPECT_FALSE(decodeProfile(Json::array()));
    EXPECT_FALSE(decodeProfile(Json("not a profile")));
    // The eight keys alone are enough; a negative date is accepted and 7.0 is read as the count 7.
    EXPECT_EQ(decodeProfile(Json::parse(R"({"interactionCount": 7.0, "preferredTone": "direct",
        "preferredSuggestionTypes": [], "optimalSuggestionCount": 1, "lastUpdated": -1.5,
        "preferredResponseTiming": 2, "preferredComplexity": "simple",
        "overallEffectiveness": 1})"))
                  ->interactionCount,
              7);
}

TEST(TrackingMetricsFormat, CountersRoundTripAndReadAllOrNothing) {
    TrackingMetrics metrics;
    // Six events, two of them accepted, give a total of 6 and one each for the other four kinds.
    for (const auto kind :
         {SuggestionInteractionType::accepted, SuggestionInteractionType::accepted,
          SuggestionInteractionType::dismissed, SuggestionInteractionType::acted,
          SuggestionInteractionType::ignored, SuggestionInteractionType::modified})
        metrics.count(kind);
    const Json stored = encodeMetrics(metrics);
    EXPECT_EQ(stored, Json::parse(R"({"totalSuggestions": 6, "acceptedSuggestions": 2,
        "dismissedSuggestions": 1, "actedSuggestions": 1, "ignoredSuggestions": 1,
        "modifiedSuggestions": 1})"));
    EXPECT_EQ(decodeMetrics(stored), metrics);

    Json extra = stored;
    // An extra key the decoder does not know is ignored.
    extra["sessionSuggestions"] = 9;
    EXPECT_EQ(decodeMetrics(extra), metrics);
    Json missing = stored;
    missing.erase("ignoredSuggestions");
    // Every counter is required and must be whole; a null JSON value gives nothing either.
    EXPECT_FALSE(decodeMetrics(missing));
    Json fractional = stored;
    fractional["actedSuggestions"] = 1.25;
    EXPECT_FALSE(decodeMetrics(fractional));
    EXPECT_FALSE(decodeMetrics(Json()));
}

}  // namespace
}  // namespace velko::test
