/*
 * Tests the coaching personalization engine and the free functions behind it. The engine loads the
 * signed-in user's profile from defaults under "UserCoachingProfile_" plus the user id, and keeps
 * one latest interaction per suggestion id. It rebuilds, saves and publishes the profile when an
 * update finds at least ten interactions; updates are asked for when the held count reaches a
 * multiple of five, on an hourly timer, or on request. Account changes go through endAccount and
 * then beginAccount, and an update queued for a user who has left is dropped. The fixture's start
 * builds the engine and records what its publishers emit, and interact tracks interactions and
 * then runs the loop until queued updates finish.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/Json.h"

#include "coaching/CoachingPersonalizationEngine.h"
#include "coaching/PersonalizedSuggestionText.h"
#include "platform/text/Text.h"
#include "support/TestEnvironment.h"

namespace velko::test {
namespace {

using namespace velko::coaching;
using namespace std::chrono_literals;
using SuggestionType = PersonalizedSuggestionType;
using Kind = SuggestionInteractionType;

class PersonalizationEngineTest : public ::testing::Test {
protected:
    // Each call builds a new engine over the shared environment, so a test can drop one with
    // engine.reset() and start another against the same stored defaults.
    coaching::CoachingPersonalizationEngine& start() {
        engine = std::make_unique<coaching::CoachingPersonalizationEngine>(
            coaching::CoachingPersonalizationEngine::Dependencies{
                env.loop, env.pool, env.defaults, env.notifications, env.currentUser});
        // Each recorder appends every value its publisher emits; the subscriptions are held in the
        // fixture's vector.
        subscriptions.push_back(engine->personalizationProgress.subscribe(
            [this](double value) { progress.push_back(value); }));
        subscriptions.push_back(engine->isPersonalizing.subscribe(
            [this](bool value) { personalizing.push_back(value); }));
        subscriptions.push_back(engine->personalizationUpdatedPublisher.subscribe(
            [this](const UserCoachingProfile& profile) { announced.push_back(profile); }));
        return *engine;
    }

    // Interactions with suggestions "s<first>" to "s<last>", then lets the updates run.
    void interact(int first, int last, Kind kind = Kind::accepted,
                  SuggestionType type = SuggestionType::question) {
        // Every interaction has the same text and an action_type of "question", and only the id
        // "s<i>" varies, so reusing a number replaces the interaction held for that id.
        for (int i = first; i <= last; ++i)
            engine->trackInteraction("s" + std::to_string(i), "Ask about the budget", type, kind,
                                     {{"action_type", "question"}});
        // Running the loop until idle lets any update the interactions asked for finish and
        // publish before the test checks.
        env.loop.runUntilIdle();
    }

    // Ana is signed in unless a test says otherwise; her profile is kept under her id.
    PersonalizationEngineTest() { env.currentUser.set(SignedInUser{"u-ana", "ana@example.com"}); }

    bool profileStored() const { return env.defaults.hasStoredValue(anaKey); }
    WallTime now() { return env.loop.clock().wallNow(); }

    // The key joins the fixed prefix with Ana's id; the bare "UserCoachingProfile" key used below
    // is a different entry.
    static constexpr const char* anaKey = "UserCoachingProfile_u-ana";
    TestEnvironment env;
    std::unique_ptr<coaching::CoachingPersonalizationEngine> engine;
    std::vector<double> progress;
    std::vector<bool> personalizing;
    std::vector<UserCoachingProfile> announced;
    std::vector<Subscription> subscriptions;
};

TEST_F(PersonalizationEngineTest, StartsFromTheStoredProfileOrTheDefaultOne) {
    // Made 48 hours before now, the stored profile differs from a fresh default, so its equality
    // after start proves that it was loaded.
    UserCoachingProfile stored = UserCoachingProfile::makeDefault(now() - 48h);
    stored.preferredTone = CoachingTone::direct;
    stored.interactionCount = 12;
    env.defaults.set(anaKey, encodeProfile(stored));
    start();
    EXPECT_TRUE(env.log.contains("📊 [PERSONALIZATION] Loaded existing user profile"));
    EXPECT_TRUE(env.log.contains("🎯 [PERSONALIZATION] Engine initialized"));
    EXPECT_EQ(engine->userCoachingProfile.get(), stored);
    EXPECT_TRUE(engine->hasUserCoachingProfile());
    // Destroying the engine first leaves the stored defaults in place for the second start.
    engine.reset();

    // One bad value and the whole record is set aside for the default, which is not written.
    auto damaged = encodeProfile(stored);
    // Changing one field to a tone the decoder refuses makes the whole record unusable.
    damaged["preferredTone"] = "friendly";
    env.defaults.set(anaKey, damaged);
    start();
    EXPECT_TRUE(env.log.contains("📊 [PERSONALIZATION] Created new default user profile"));
    EXPECT_EQ(engine->userCoachingProfile.get(), UserCoachingProfile::makeDefault(now()));
    // The damaged value is still in defaults, because the default profile was not written over it.
    EXPECT_EQ(env.defaults.value(anaKey), damaged);
    // The log names the key it could not read, never what the key held.
    EXPECT_EQ(
        env.log.count("⚠️ [SETTINGS] The stored value of \"UserCoachingProfile_u-ana\" was "
                      "unusable; replaced it by its default"),
        1u);
    EXPECT_FALSE(env.log.contains("friendly"));
}

TEST_F(PersonalizationEngineTest, TheTenthSuggestionRebuildsSavesAndAnnouncesTheProfile) {
    start();
    interact(1, 5);  // the fifth asks for an update, which finds too few
    EXPECT_TRUE(announced.empty());
    // So far there is a single 0.0 and nothing is stored: the update the fifth interaction asked
    // for published nothing.
    EXPECT_EQ(progress, std::vector<double>{0.0});
    EXPECT_FALSE(profileStored());

    env.loop.advance(90s);
    interact(6, 10);
    ASSERT_EQ(announced.size(), 1u);
    const UserCoachingProfile& profile = announced.front();
    EXPECT_EQ(profile.preferredSuggestionTypes,
              std::vector<SuggestionType>{SuggestionType::question});
    EXPECT_EQ(profile.overallEffectiveness, 1.0);
    EXPECT_EQ(profile.preferredResponseTiming, 2.0);  // not the default profile's 3.0
    EXPECT_EQ(profile.interactionCount, 10);
    // lastUpdated equals the clock's reading after the run.
    EXPECT_EQ(profile.lastUpdated, now());
    EXPECT_EQ(engine->userCoachingProfile.get(), profile);
    EXPECT_EQ(engine->lastPersonalizationUpdate.get(), now());
    EXPECT_EQ(env.defaults.value(anaKey), encodeProfile(profile));
    // The leading 0.0 and false were recorded before the tenth interaction. Its update then adds
    // 0.0, 0.5 and 1.0 to progress and turns personalizing true and then false.
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.0, 0.5, 1.0}));
    EXPECT_EQ(personalizing, (std::vector<bool>{false, true, false}));
    // All ten interactions are accepted questions, so they make one pattern with ten successes.
    ASSERT_EQ(engine->coachingPatterns().size(), 1u);
    EXPECT_EQ(engine->coachingPatterns()[0].effectiveCount, 10);
    EXPECT_TRUE(env.log.contains("🎯 [PERSONALIZATION] Model updated with 1 patterns"));
    EXPECT_TRUE(
        env.log.contains("📈 [PERSONALIZATION] Tracked interaction: accepted for "
                         "'Ask about the budget'"));
}

// Each user is coached from what was learnt of them alone: nothing crosses to the next user,
// and the profile kept for the whole computer account before is nobody's.
TEST_F(PersonalizationEngineTest, EachUserIsCoachedFromTheirOwnProfileOnly) {
    UserCoachingProfile unkeyed = UserCoachingProfile::makeDefault(now() - 48h);
    unkeyed.preferredTone = CoachingTone::direct;
    env.defaults.set("UserCoachingProfile", encodeProfile(unkeyed));
    start();
    EXPECT_EQ(engine->userCoachingProfile.get(), UserCoachingProfile::makeDefault(now()));
    // The old unkeyed profile is ignored: the engine starts from the default, and that entry is
    // never rewritten.
    interact(1, 10);
    ASSERT_EQ(announced.size(), 1u);
    const UserCoachingProfile anas = announced.front();
    EXPECT_EQ(env.defaults.value(anaKey), encodeProfile(anas));
    EXPECT_EQ(env.defaults.value("UserCoachingProfile"), encodeProfile(unkeyed));

    // endAccount drops the held interactions and patterns, so nothing learnt from Ana reaches Ben.
    engine->endAccount();
    EXPECT_TRUE(engine->suggestionInteractions().empty());
    EXPECT_TRUE(engine->coachingPatterns().empty());
    env.currentUser.set(SignedInUser{"u-ben", "ben@example.com"});
    engine->beginAccount();
    // Running the loop lets beginAccount's load of Ben's profile complete.
    env.loop.runUntilIdle();
    EXPECT_EQ(engine->userCoachingProfile.get(), UserCoachingProfile::makeDefault(now()));
    interact(1, 4);  // Ben's own interactions, too few to learn from
    EXPECT_EQ(engine->suggestionInteractions().size(), 4u);
    // Four interactions ask for no update, so nothing is stored under Ben's key.
    EXPECT_FALSE(env.defaults.hasStoredValue("UserCoachingProfile_u-ben"));

    engine->endAccount();
    env.currentUser.set(SignedInUser{"u-ana", "ana@example.com"});
    engine->beginAccount();
    env.loop.runUntilIdle();
    // Ana's saved profile comes back on her return, but her earlier interactions do not.
    EXPECT_EQ(engine->userCoachingProfile.get(), anas);
    EXPECT_TRUE(engine->suggestionInteractions().empty());
}

TEST_F(PersonalizationEngineTest, AnUpdateLearntFromAUserWhoLeftIsNeitherShownNorStored) {
    start();
    // Tracking ten interactions without running the loop leaves the update the tenth asked for
    // still queued.
    for (int i = 1; i <= 10; ++i) {
        engine->trackInteraction("s" + std::to_string(i), "Ask about the budget",
                                 SuggestionType::question, Kind::accepted, {});
    }
    // Ana leaves and Ben signs in before the queued update is published.
    engine->endAccount();
    env.currentUser.set(SignedInUser{"u-ben", "ben@example.com"});
    engine->beginAccount();
    env.loop.runUntilIdle();
    // The queued update, built from Ana's interactions, is neither published nor stored once Ben
    // is signed in.
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(engine->userCoachingProfile.get(), UserCoachingProfile::makeDefault(now()));
    EXPECT_FALSE(engine->isPersonalizing.get());
    EXPECT_FALSE(env.defaults.hasStoredValue("UserCoachingProfile_u-ben"));
    EXPECT_FALSE(profileStored());
}

TEST_F(PersonalizationEngineTest, EachSuggestionKeepsOnlyItsLatestInteraction) {
    start();
    // Three accepted rounds and one dismissed round over the same three ids leave three
    // interactions held, each the latest for its id.
    for (int round = 0; round < 4; ++round) {
        interact(1, 3, round == 3 ? Kind::dismissed : Kind::accepted);
    }
    const auto held = engine->suggestionInteractions();
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held.at("s2").interactionType, Kind::dismissed);
    EXPECT_EQ(held.at("s2").contextData.at("action_type"), coaching::MetadataValue("question"));

    // With ten held, replacing one leaves the count at a multiple of five: another update.
    interact(4, 10);
    EXPECT_EQ(announced.size(), 1u);
    // Replacing s7 keeps the count at ten, a multiple of five, so a second update runs, again over
    // ten interactions.
    interact(7, 7, Kind::dismissed);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1].interactionCount, 10);
}

TEST_F(PersonalizationEngineTest, TheHourlyUpdateWaitsForTenInteractions) {
    start();
    // With nine held, the fifth's update publishes nothing, and a full hourly interval then passes
    // without a profile being published or stored.
    interact(1, 9);
    env.loop.advance(coaching::CoachingPersonalizationEngine::personalizationUpdateInterval);
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(progress, std::vector<double>{0.0});
    EXPECT_EQ(personalizing, std::vector<bool>{false});
    EXPECT_FALSE(profileStored());

    interact(10, 11);  // the tenth updates, the eleventh does not
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].interactionCount, 10);
    // Nothing more arrives one second before the hour. At the hour the timer's update finds eleven
    // interactions and publishes, stamped with the new time.
    env.loop.advance(3599s);
    EXPECT_EQ(announced.size(), 1u);
    env.loop.advance(1s);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1].interactionCount, 11);
    EXPECT_EQ(announced[1].lastUpdated, now());
}

TEST_F(PersonalizationEngineTest, UpdatesAskedForTogetherRunOneAfterTheOther) {
    start();
    // Ten interactions tracked without running the loop queue the tenth's update; the eleventh
    // asks for none, and the explicit call below queues a second update with eleven held.
    for (int i = 1; i <= 10; ++i)
        engine->trackInteraction("s" + std::to_string(i), "t", SuggestionType::question,
                                 Kind::accepted, {});
    engine->trackInteraction("s11", "t", SuggestionType::question, Kind::accepted, {});
    engine->updatePersonalizationModel();
    env.loop.runUntilIdle();
    ASSERT_EQ(announced.size(), 2u);
    // Each works on what was held when it was asked for; the last asked for publishes last.
    EXPECT_EQ(announced[0].interactionCount, 10);
    EXPECT_EQ(announced[1].interactionCount, 11);
    EXPECT_EQ(engine->userCoachingProfile.get()->interactionCount, 11);
    // The first 0.0 predates both updates, and each update then reports 0.0, 0.5 and 1.0 in turn.
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.0, 0.5, 1.0, 0.0, 0.5, 1.0}));
}

TEST_F(PersonalizationEngineTest, AnUpdateWithoutPatternsStillStoresAProfile) {
    start();
    // Ten dismissed interactions give no type three successes, so there is no pattern; the profile
    // still gets effectiveness 0.0 and timing 2.0, and it is stored.
    interact(1, 10, Kind::dismissed);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_TRUE(announced[0].preferredSuggestionTypes.empty());
    EXPECT_EQ(announced[0].overallEffectiveness, 0.0);
    EXPECT_EQ(announced[0].preferredResponseTiming, 2.0);
    EXPECT_TRUE(profileStored());
    EXPECT_TRUE(env.log.contains("Model updated with 0 patterns"));
}

SuggestionInteraction interactionOf(SuggestionType type, Kind kind, WallTime at = {}) {
    // Every interaction shares the id "id", and the pure functions still count each one, unlike
    // the engine, which keeps one per id.
    return {"id", "text", type, kind, at, {}, 0.0};
}

TEST(PersonalizationModel, PatternsNeedThreeSuccessesAndSortBestFirst) {
    std::vector<SuggestionInteraction> interactions;
    const auto add = [&](SuggestionType type, Kind kind, int count) {
        for (int i = 0; i < count; ++i) interactions.push_back(interactionOf(type, kind));
    };
    // Worked counts: question has 3 accepted of 4, a rate of 0.75 with 3 successes. Response has 2
    // acted and 5 modified, only 2 successes, below the three needed, so it makes no pattern.
    // followUp has 4 of 4, a rate of 1.0, and sorts first.
    add(SuggestionType::question, Kind::accepted, 3);
    add(SuggestionType::question, Kind::dismissed, 1);
    add(SuggestionType::response, Kind::acted, 2);  // modified does not count as a success
    add(SuggestionType::response, Kind::modified, 5);
    add(SuggestionType::followUp, Kind::acted, 4);
    const auto patterns = analyzeInteractions(interactions);
    ASSERT_EQ(patterns.size(), 2u);
    EXPECT_EQ(patterns[0].type, SuggestionType::followUp);
    EXPECT_EQ(patterns[0].successRate, 1.0);
    EXPECT_EQ(patterns[1].type, SuggestionType::question);
    EXPECT_EQ(patterns[1].successRate, 0.75);
    EXPECT_EQ(patterns[1].effectiveCount, 3);
    EXPECT_EQ(patterns[1].optimalTiming, 3.0);
    EXPECT_TRUE(patterns[1].commonContext.empty());
}

TEST(PersonalizationModel, TheProfileTakesTheBestThreeTypesAndTheMeanRate) {
    const WallTime now = std::chrono::system_clock::now();
    // Only the three best types are kept, but effectiveness averages all four rates: (0.9 + 0.7 +
    // 0.5 + 0.2) / 4 = 0.575.
    const auto profile = buildProfileFromPatterns({{SuggestionType::objection, 0.9, {}, 3.0, 9},
                                                   {SuggestionType::question, 0.7, {}, 3.0, 7},
                                                   {SuggestionType::response, 0.5, {}, 3.0, 5},
                                                   {SuggestionType::followUp, 0.2, {}, 3.0, 3}},
                                                  14, now);
    EXPECT_EQ(profile.preferredSuggestionTypes,
              (std::vector<SuggestionType>{SuggestionType::objection, SuggestionType::question,
                                           SuggestionType::response}));
    EXPECT_DOUBLE_EQ(profile.overallEffectiveness, 0.575);
    EXPECT_EQ(profile.interactionCount, 14);
    EXPECT_EQ(profile.lastUpdated, now);
    EXPECT_EQ(profile.optimalSuggestionCount, 3);
    EXPECT_EQ(profile.preferredTone, CoachingTone::supportive);

    // suggestion has 3 of 6, question 9 of 10, and response 7 of 10, since modified is no success.
    // analyzeInteractions returns them best first, so the profile keeps question, response and
    // suggestion, and averages (0.5 + 0.9 + 0.7) / 3 = 0.7.
    const auto sorted = analyzeInteractions([] {
        std::vector<SuggestionInteraction> all;
        // 0.5, 0.9 and 0.7 over types visited in this order.
        for (int i = 0; i < 6; ++i)
            all.push_back(
                interactionOf(SuggestionType::suggestion, i < 3 ? Kind::accepted : Kind::ignored));
        for (int i = 0; i < 10; ++i)
            all.push_back(
                interactionOf(SuggestionType::question, i < 9 ? Kind::acted : Kind::ignored));
        for (int i = 0; i < 10; ++i)
            all.push_back(
                interactionOf(SuggestionType::response, i < 7 ? Kind::accepted : Kind::modified));
        return all;
    }());
    const auto fromRates = buildProfileFromPatterns(sorted, 26, now);
    EXPECT_EQ(fromRates.preferredSuggestionTypes,
              (std::vector<SuggestionType>{SuggestionType::question, SuggestionType::response,
                                           SuggestionType::suggestion}));
    EXPECT_DOUBLE_EQ(fromRates.overallEffectiveness, 0.7);
}

TEST(PersonalizationModel, PreferencesCountByKind) {
    UserPreferences preferences;
    const WallTime start = std::chrono::system_clock::now();
    // Sixty accepted questions one second apart: successfulTimings keeps only the latest 50, from
    // start+10s to start+59s, while the type count reaches 60.
    for (int i = 0; i < 60; ++i)
        updateUserPreferences(
            preferences, interactionOf(SuggestionType::question, Kind::accepted, start + i * 1s));
    ASSERT_EQ(preferences.successfulTimings.size(), 50u);
    EXPECT_EQ(preferences.successfulTimings.front(), start + 10s);
    EXPECT_EQ(preferences.successfulTimings.back(), start + 59s);
    EXPECT_EQ(preferences.typePreferences[SuggestionType::question], 60);

    // An ignored interaction takes one off its type's count, a dismissal at zero leaves the count
    // at zero, and a modification is counted in modificationPatterns instead.
    updateUserPreferences(preferences, interactionOf(SuggestionType::question, Kind::ignored));
    EXPECT_EQ(preferences.typePreferences[SuggestionType::question], 59);
    updateUserPreferences(preferences, interactionOf(SuggestionType::response, Kind::dismissed));
    EXPECT_EQ(preferences.typePreferences[SuggestionType::response], 0);  // never below zero
    updateUserPreferences(preferences, interactionOf(SuggestionType::response, Kind::modified));
    EXPECT_EQ(preferences.modificationPatterns[SuggestionType::response], 1);
    EXPECT_EQ(preferences.successfulTimings.size(), 50u);
}

// "Name: words" lines said one second apart, oldest first; a line without ":" has no speaker.
// Handed over newest first, as unkind as the memory's weighting.
PersonalizationContext contextOf(const std::vector<std::string>& lines) {
    std::vector<ConversationSegment> said;
    WallTime at{};
    for (const auto& line : lines) {
        at += std::chrono::seconds(1);
        const auto colon = line.find(':');
        // A line starts as a speakerless segment holding the whole line; a colon splits it into a
        // speaker and trimmed text, so "Dana:we agree" gives speaker Dana and text "we agree".
        ConversationSegment segment{"", line, std::nullopt, at, {}, {}};
        if (colon != std::string::npos) {
            segment.speaker = line.substr(0, colon);
            segment.text = Text::trimmed(line.substr(colon + 1));
        }
        // Inserting at the front leaves the newest line first.
        said.insert(said.begin(), std::move(segment));
    }
    // Every context is in the discovery stage, with its other fields left empty.
    return {std::move(said), "discovery", {}, {}, std::nullopt};
}

UserCoachingProfile profileWithTone(CoachingTone tone) {
    // A default profile with a zero time stamp, with only the tone changed.
    auto profile = UserCoachingProfile::makeDefault({});
    profile.preferredTone = tone;
    return profile;
}

// The name is the latest speaker who is neither a label (You, Participant, SPEAKER) nor "unknown":
// Lee over Dana when SPEAKER spoke last, and Dana when You spoke after her. With no such speaker
// the text says "them", and the encouraging and analytical tones share the rapport text.
TEST(PersonalizedSuggestionText, ToneTextsNameTheOtherPartyNeverALabel) {
    // clang-format off
    const struct { CoachingTone tone; std::vector<std::string> lines; const char* text; } cases[] = {
        {CoachingTone::direct,      {"unknown: hm", "Buyer: pricing?"},     "Be direct and specific with Buyer about next steps"},
        {CoachingTone::supportive,  {},                                     "Ask them thoughtful questions to understand their perspective"},
        {CoachingTone::encouraging, {"unknown: yes"},                       "Build stronger rapport with them before proceeding"},
        {CoachingTone::analytical,  {"no label here"},                      "Build stronger rapport with them before proceeding"},
        {CoachingTone::direct,      {"Dana:we agree"},                      "Be direct and specific with Dana about next steps"},
        {CoachingTone::supportive,  {"You: hi", "Participant: hello"},      "Ask them thoughtful questions to understand their perspective"},
        {CoachingTone::supportive,  {"Dana: hello", "You: so, the price"},  "Ask Dana thoughtful questions to understand their perspective"},
        {CoachingTone::direct,      {"Dana: hi", "Lee: hi", "SPEAKER: ok"}, "Be direct and specific with Lee about next steps"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(generateToneBasedText(profileWithTone(c.tone), contextOf(c.lines)), c.text);
}

// Only the last two lines are read. A question in the older of the two, whether "QUESTION" in
// capitals or "asking", still gives the question text, but one three lines back gives the default.
// The name is the latest named speaker, not the one who asked, so Lee is named after Sam's
// question, and You is passed over for Sam.
TEST(PersonalizedSuggestionText, ContextTextsFollowTheLastTwoLines) {
    // clang-format off
    const struct { std::vector<std::string> lines; const char* text; } cases[] = {
        {{"Sam: I have a QUESTION", "Sam: ok"},         "Address Sam's question thoroughly"},
        {{"Sam: I am asking", "Lee: fine"},             "Address Lee's question thoroughly"},
        {{"Sam: I am asking", "You: fine"},             "Address Sam's question thoroughly"},
        {{"Sam: my worry is time"},                     "Acknowledge Sam's concerns and provide reassurance"},
        {{"Sam: we'd like that", "Sam: a concern too"}, "Acknowledge Sam's concerns and provide reassurance"},
        {{"Sam: we are interested"},                    "Build on Sam's interest with more details"},
        {{"Sam: a question", "Sam: yes", "Sam: no"},    "Ask Sam for their thoughts on what was discussed"},
        {{},                                            "Ask them for their thoughts on what was discussed"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(generateContextBasedText(contextOf(c.lines)), c.text);
}

// Matching is on plain, case-insensitive substrings: "ask" anywhere, even inside "task", or a "?"
// makes a question, "tell" or "say" makes a response, and anything else a suggestion.
TEST(PersonalizedSuggestionText, TheTypeFollowsPlainSubstrings) {
    // clang-format off
    const struct { const char* text; SuggestionType type; } cases[] = {
        {"Ask them about it",           SuggestionType::question},
        {"Finish the task first",       SuggestionType::question},   // "task" holds "ask"
        {"Budget?",                     SuggestionType::question},
        {"Tell them the price",         SuggestionType::response},
        {"SAY it plainly",              SuggestionType::response},
        {"Be direct about next steps",  SuggestionType::suggestion},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(determineSuggestionType(c.text), c.type) << c.text;
}

TEST_F(PersonalizationEngineTest, PersonalisedSuggestionsFollowTheProfileAndTheCount) {
    start();
    // The newest line's speaker is "unknown", so Buyer is named; the default profile gives one
    // suggestion with the supportive tone's text at 0.8 and no pattern.
    const auto context = contextOf({"Buyer: what does it cost", "unknown: hmm"});
    const auto one = engine->personalizeSuggestion(context, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].text, "Ask Buyer thoughtful questions to understand their perspective");
    EXPECT_EQ(one[0].type, SuggestionType::question);
    EXPECT_EQ(one[0].confidenceScore, 0.8);
    EXPECT_EQ(one[0].personalizationReason, "Based on your coaching preferences");
    EXPECT_FALSE(one[0].basedOnPattern);

    // Ten acted followUp interactions build a followUp pattern. Asking for five then yields only
    // two: the one based on the pattern and a generic question at 0.6.
    interact(1, 10, Kind::acted, SuggestionType::followUp);
    const auto five = engine->personalizeSuggestion(context, 5);
    ASSERT_EQ(five.size(), 2u);
    ASSERT_TRUE(five[0].basedOnPattern);
    EXPECT_EQ(five[0].basedOnPattern->type, SuggestionType::followUp);
    EXPECT_EQ(five[1].text, "Consider asking about their priorities");
    EXPECT_EQ(five[1].type, SuggestionType::question);
    EXPECT_EQ(five[1].confidenceScore, 0.6);
    EXPECT_EQ(five[1].personalizationReason, "Generic suggestion while building your profile");
    // Each personalizeSuggestion call counts as one request.
    EXPECT_EQ(engine->personalizationMetrics().totalRequests, 2);
    env.loop.runUntilIdle();
    EXPECT_FALSE(engine->isPersonalizing.get());
}

TEST_F(PersonalizationEngineTest, AConversationOutcomeMovesTheScoresInItsWindow) {
    start();
    const WallTime begin = now();
    // The interactions land at begin, begin+10s and begin+30s.
    interact(1, 1);
    env.loop.advance(10s);
    interact(2, 2);
    env.loop.advance(20s);
    interact(3, 3);
    const auto score = [&](const char* id) {
        return engine->suggestionInteractions().at(id).effectivenessScore;
    };

    // An outcome stamped begin+10s with 10 covers the span from begin to begin+10s, so s1 and s2
    // each lose 0.05 for the failed outcome, and s3, at begin+30s, is untouched.
    env.notifications.post(
        coaching::CoachingPersonalizationEngine::conversationCompletedNotification,
        ConversationOutcome{begin + 10s, 10, false, ""});
    env.loop.runUntilIdle();
    EXPECT_DOUBLE_EQ(score("s1"), -0.05);
    EXPECT_DOUBLE_EQ(score("s2"), -0.05);
    EXPECT_DOUBLE_EQ(score("s3"), 0.0);

    // A duration of 0 matches only what was stamped at the start itself.
    env.notifications.post(
        coaching::CoachingPersonalizationEngine::conversationCompletedNotification,
        ConversationOutcome{begin + 30s, 0, true, ""});
    // The successful outcome adds 0.1 only to s3, the one interaction stamped at begin+30s.
    env.loop.runUntilIdle();
    EXPECT_DOUBLE_EQ(score("s2"), -0.05);
    EXPECT_DOUBLE_EQ(score("s3"), 0.1);
}

}  // namespace
}  // namespace velko::test
