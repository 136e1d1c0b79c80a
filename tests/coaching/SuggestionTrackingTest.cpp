/*
 * Tests the suggestion tracking manager. A suggestion must be shown before an interaction with it
 * counts. Each interaction updates counters saved in defaults under a key ending in the signed-in
 * user's id, and queues an event that a periodic flush hands to the vector store as a system
 * segment. A recording store captures the stored segments and can throw on chosen call numbers.
 * The fixture builds one personalization engine and can rebuild the tracker to act as a restart.
 * Advancing the loop's clock drives the five-second flush and the daily clean-up.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Json.h"

#include "coaching/SuggestionTrackingManager.h"
#include "support/TestEnvironment.h"

namespace velko::test {
namespace {

using namespace velko::coaching;
using namespace std::chrono_literals;
using SuggestionType = PersonalizedSuggestionType;
using Kind = SuggestionInteractionType;

// Keeps what the tracker hands the vector store; the call numbers in `failingCalls` throw as the
// client does when it cannot store.
class RecordingEventStore final : public TrackingEventStore {
public:
    // Holds one copy of each argument passed to storeSegment, so tests can compare text,
    // timestamp, metadata and owner.
    struct Segment {
        std::string text;
        std::string speaker;
        WallTime timestamp;
        SegmentMetadata metadata;
        SegmentOwner owner;
    };

    // Returns the scripted owner. An empty owner means nobody is signed in, and the tracker then
    // logs a warning and records nothing.
    std::optional<SegmentOwner> currentOwner() override {
        std::lock_guard lock(mutex_);
        return owner;
    }
    void storeSegment(const std::string& text, const std::string& speaker, WallTime timestamp,
                      const SegmentMetadata& metadata, const SegmentOwner& by) override {
        std::lock_guard lock(mutex_);
        // The call number is raised before the check and counts from 1, failing calls included. So
        // {2} makes only the second call throw, and a failing call stores nothing.
        if (failingCalls.contains(++calls_)) throw std::runtime_error("The server went away");
        stored_.push_back({text, speaker, timestamp, metadata, by});
    }
    void setOwner(std::optional<SegmentOwner> now) {
        std::lock_guard lock(mutex_);
        owner = std::move(now);
    }

    std::vector<Segment> stored() const {
        std::lock_guard lock(mutex_);
        return stored_;
    }

    // Read without the lock, so tests must fill it before any store call can run.
    std::set<int> failingCalls;  // set before the calls

private:
    // Starts as the same user the fixture signs in, so events flushed before any switch carry that
    // user.
    std::optional<SegmentOwner> owner = SegmentOwner{"u-ana", "ana@example.com", "session-1"};
    mutable std::mutex mutex_;
    int calls_ = 0;
    std::vector<Segment> stored_;
};

class SuggestionTrackingTest : public ::testing::Test {
protected:
    // The user is signed in before the tracker is built, because the tracker loads the counters
    // saved under that user's key.
    SuggestionTrackingTest() {
        env.currentUser.set(SignedInUser{"u-ana", "ana@example.com"});
        engine = std::make_unique<coaching::CoachingPersonalizationEngine>(
            coaching::CoachingPersonalizationEngine::Dependencies{
                env.loop, env.pool, env.defaults, env.notifications, env.currentUser});
        startTracker();
    }

    void startTracker() {
        // Destroys the old tracker before the new one is built, so a rebuilt tracker has to read
        // its counters back from defaults.
        tracker.reset();
        tracker =
            std::make_unique<SuggestionTrackingManager>(SuggestionTrackingManager::Dependencies{
                env.loop, env.pool, env.defaults, *engine, events, env.currentUser});
    }

    void show(const std::string& id, SuggestionType type = SuggestionType::question,
              const std::string& text = "Ask about their timeline") {
        // The context gives the stage, one participant, an empty optional, an empty list and the
        // current time.
        tracker->trackPresentedSuggestion(id, text, type,
                                          {"discovery", {"Dana"}, std::nullopt, {}, now()});
    }

    // Shows `id` and records one interaction with it.
    void click(const std::string& id, Kind kind = Kind::accepted, ValueMap metadata = {}) {
        show(id);
        tracker->recordInteraction(id, kind, std::move(metadata));
    }

    WallTime now() { return env.loop.clock().wallNow(); }

    // Counters are saved per user under this prefix plus the user id.
    static constexpr const char* anaMetrics = "SuggestionTrackingMetrics_u-ana";
    TestEnvironment env;
    RecordingEventStore events;
    std::unique_ptr<coaching::CoachingPersonalizationEngine> engine;
    std::unique_ptr<SuggestionTrackingManager> tracker;
};

TEST_F(SuggestionTrackingTest, AnUntrackedSuggestionOnlyWarns) {
    // An id that was never shown only produces the warning.
    tracker->recordInteraction("9B1DEB4D", Kind::accepted, {{"action_type", "question"}});
    env.loop.runUntilIdle();
    EXPECT_TRUE(env.log.contains("⚠️ [TRACKING] No active suggestion found for ID: 9B1DEB4D"));
    // Nothing else moves: no counters, no queued event, nothing passed to the engine and nothing
    // saved.
    EXPECT_EQ(tracker->trackingMetrics.get(), TrackingMetrics{});
    EXPECT_EQ(tracker->pendingEventCount(), 0u);
    EXPECT_TRUE(engine->suggestionInteractions().empty());
    EXPECT_FALSE(env.defaults.hasStoredValue(anaMetrics));
}

TEST_F(SuggestionTrackingTest, AnAcceptedSuggestionIsCompletedCountedAndHandedOn) {
    const WallTime shown = now();
    show("A1", SuggestionType::followUp, "Follow up on the pilot");
    // The 4-second gap becomes the response time of 4.0, measured in seconds from the showing.
    env.loop.advance(4s);
    tracker->recordInteraction("A1", Kind::accepted, {{"action_type", "followUp"}});
    env.loop.runUntilIdle();

    const auto record = tracker->trackedSuggestion("A1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->presentedAt, shown);
    EXPECT_EQ(record->interactionType, Kind::accepted);
    EXPECT_EQ(record->interactionAt, shown + 4s);
    EXPECT_EQ(record->responseTime, 4.0);
    EXPECT_EQ(record->wasEffective, true);
    EXPECT_EQ(record->customData.at("action_type"), MetadataValue("followUp"));
    EXPECT_EQ(record->context.participants, std::vector<std::string>{"Dana"});

    TrackingMetrics expected;
    expected.totalSuggestions = 1;
    expected.acceptedSuggestions = 1;
    EXPECT_EQ(tracker->trackingMetrics.get(), expected);
    EXPECT_EQ(tracker->totalTrackedSuggestions.get(), 1);
    // The saved counters match the in-memory ones once the loop has run.
    EXPECT_EQ(env.defaults.value(anaMetrics), encodeMetrics(expected));
    // The event waits in the queue until the next flush.
    EXPECT_EQ(tracker->pendingEventCount(), 1u);
    EXPECT_TRUE(env.log.contains("✅ [TRACKING] Interaction recorded: accepted for suggestion A1"));

    const auto handed = engine->suggestionInteractions().at("A1");
    EXPECT_EQ(handed.suggestionText, "Follow up on the pilot");
    EXPECT_EQ(handed.suggestionType, SuggestionType::followUp);
    EXPECT_EQ(handed.contextData.at("action_type"), MetadataValue("followUp"));

    // A second interaction overwrites the outcome and counts again.
    env.loop.advance(6s);
    // The response time is still measured from the first showing, so 4 + 6 gives 10 seconds. A
    // dismissal marks the suggestion as not effective.
    tracker->recordInteraction("A1", Kind::dismissed, {});
    env.loop.runUntilIdle();
    EXPECT_EQ(tracker->trackedSuggestion("A1")->responseTime, 10.0);
    EXPECT_EQ(tracker->trackedSuggestion("A1")->wasEffective, false);
    EXPECT_EQ(tracker->trackingMetrics.get().totalSuggestions, 2);
    EXPECT_EQ(tracker->trackingMetrics.get().dismissedSuggestions, 1);
}

TEST_F(SuggestionTrackingTest, EachKindHasItsCounterAndEffectiveness) {
    // clang-format off
    const struct { Kind kind; bool effective; std::int64_t TrackingMetrics::*counter; } cases[] = {
        {Kind::accepted,  true,  &TrackingMetrics::acceptedSuggestions},
        {Kind::acted,     true,  &TrackingMetrics::actedSuggestions},
        {Kind::modified,  true,  &TrackingMetrics::modifiedSuggestions},
        {Kind::dismissed, false, &TrackingMetrics::dismissedSuggestions},
        {Kind::ignored,   false, &TrackingMetrics::ignoredSuggestions},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Each kind's raw value serves as the id, so every case shows a new suggestion. The member
        // pointer picks the counter that kind should raise.
        const std::string id(rawValue(c.kind));
        const auto before = tracker->trackingMetrics.get();
        click(id, c.kind);
        env.loop.runUntilIdle();
        const auto after = tracker->trackingMetrics.get();
        EXPECT_EQ(tracker->trackedSuggestion(id)->wasEffective, c.effective) << id;
        EXPECT_EQ(after.*c.counter, before.*c.counter + 1) << id;
        EXPECT_EQ(after.totalSuggestions, before.totalSuggestions + 1) << id;
    }
}

TEST_F(SuggestionTrackingTest, CountersSurviveARestartAndDamagedOnesStartAtZero) {
    click("a", Kind::accepted);
    click("b", Kind::ignored);
    env.loop.runUntilIdle();
    const auto counted = tracker->trackingMetrics.get();
    startTracker();
    EXPECT_EQ(tracker->trackingMetrics.get(), counted);
    EXPECT_EQ(tracker->totalTrackedSuggestions.get(), 2);
    EXPECT_EQ(tracker->getTrackingStatistics().totalSuggestions, 2);

    // Removing a single field makes the saved counters unreadable. The tracker then starts from
    // zero and logs nothing besides its start-up line.
    auto damaged = encodeMetrics(counted);
    damaged.erase("actedSuggestions");
    env.defaults.set(anaMetrics, damaged);
    env.log.clear();
    startTracker();
    EXPECT_EQ(tracker->trackingMetrics.get(), TrackingMetrics{});
    EXPECT_EQ(tracker->totalTrackedSuggestions.get(), 0);
    EXPECT_EQ(env.log.lines(), std::vector<std::string>{"📊 [TRACKING] Manager initialized"});
}

// A user's clicks, counters and suggestions stay theirs: what is queued when they leave is
// stored under them at once, and the next user starts from their own counters.
TEST_F(SuggestionTrackingTest, WhatAUserDidGoesWithThemAndComesBackWhenTheyReturn) {
    // Counters under the bare key without a user id are ignored.
    env.defaults.set("SuggestionTrackingMetrics", encodeMetrics(TrackingMetrics{9, 9, 0, 0, 0, 0}));
    startTracker();
    EXPECT_EQ(tracker->trackingMetrics.get(), TrackingMetrics{})
        << "the unkeyed counters are nobody's";
    const SegmentOwner ana{"u-ana", "ana@example.com", "session-1"};
    click("A1");
    click("A2", Kind::dismissed);
    env.loop.runUntilIdle();
    const TrackingMetrics anas = tracker->trackingMetrics.get();
    EXPECT_EQ(anas.totalSuggestions, 2);

    // Ana leaves with two events queued: they are stored under her now, not five seconds later.
    tracker->endAccount();
    env.loop.runUntilIdle();
    auto stored = events.stored();
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& event : stored) EXPECT_EQ(event.owner, ana);
    EXPECT_EQ(tracker->pendingEventCount(), 0u);
    EXPECT_FALSE(tracker->trackedSuggestion("A1"));
    EXPECT_EQ(tracker->trackingMetrics.get(), TrackingMetrics{});
    EXPECT_EQ(tracker->totalTrackedSuggestions.get(), 0);
    EXPECT_EQ(tracker->currentSessionSuggestions.get(), 0);

    // Ben signs in: nothing of Ana's counts for him, and his click is his.
    const SegmentOwner ben{"u-ben", "ben@example.com", "session-2"};
    env.currentUser.set(SignedInUser{"u-ben", "ben@example.com"});
    events.setOwner(ben);
    tracker->beginAccount();
    EXPECT_EQ(tracker->trackingMetrics.get(), TrackingMetrics{});
    // Suggestions shown before the switch are gone, so this only warns.
    tracker->recordInteraction("A1", Kind::accepted, {});  // Ana's suggestion is not tracked
    EXPECT_TRUE(env.log.contains("No active suggestion found for ID: A1"));
    click("B1");
    // One flush interval stores the new user's event as the third segment, under the new owner.
    env.loop.advance(SuggestionTrackingManager::batchInterval);
    stored = events.stored();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2].owner, ben);
    // The new user's saved counters hold one suggestion in total and one accepted.
    EXPECT_EQ(env.defaults.value("SuggestionTrackingMetrics_u-ben"),
              encodeMetrics(TrackingMetrics{1, 1, 0, 0, 0, 0}));
    // The first user's saved counters are left as they were when that user left.
    EXPECT_EQ(env.defaults.value(anaMetrics), encodeMetrics(anas));

    tracker->endAccount();
    env.currentUser.set(SignedInUser{"u-ana", "ana@example.com"});
    tracker->beginAccount();
    // Signing back in reloads that user's saved counters, totals included.
    EXPECT_EQ(tracker->trackingMetrics.get(), anas);
    EXPECT_EQ(tracker->totalTrackedSuggestions.get(), 2);
}

TEST_F(SuggestionTrackingTest, AClickCountedAfterItsUserLeftIsNotSavedForTheNext) {
    show("A1");
    tracker->recordInteraction("A1", Kind::accepted, {});
    // The count reaches the main loop after Ana has gone and Ben has come.
    env.currentUser.set(SignedInUser{"u-ben", "ben@example.com"});
    env.loop.runUntilIdle();
    EXPECT_FALSE(env.defaults.hasStoredValue("SuggestionTrackingMetrics_u-ben"));
    EXPECT_FALSE(env.defaults.hasStoredValue(anaMetrics));

    // Nobody signed in: nothing is recorded at all.
    events.setOwner(std::nullopt);
    show("A2");
    tracker->recordInteraction("A2", Kind::accepted, {});
    EXPECT_TRUE(env.log.contains("⚠️ [TRACKING] Nobody signed in - interaction not recorded"));
    EXPECT_EQ(tracker->pendingEventCount(), 1u);
}

TEST_F(SuggestionTrackingTest, TheFlushStoresTenEventsEveryFiveSeconds) {
    // Each click carries a metadata entry n with its index, to check the order of storage.
    for (int i = 0; i < 25; ++i) click("S" + std::to_string(i), Kind::accepted, {{"n", i}});
    env.loop.runUntilIdle();
    // Each flush takes at most ten events: 25 become 10, 20, then 25. The fourth flush finds the
    // queue empty and logs nothing, which is why only three lines are counted.
    for (const std::size_t expected : {10u, 20u, 25u, 25u}) {
        env.loop.advance(SuggestionTrackingManager::batchInterval);
        EXPECT_EQ(events.stored().size(), expected);
    }
    EXPECT_EQ(env.log.count("💾 [TRACKING] Processed 10 tracking events"), 2u);
    EXPECT_EQ(env.log.count("💾 [TRACKING] Processed 5 tracking events"), 1u);
    EXPECT_EQ(env.log.count("💾 [TRACKING] Processed"), 3u);
    const auto stored = events.stored();
    // The tracking data renders each metadata entry as "key: value".
    for (int i = 0; i < 25; ++i)  // in the order recorded
        EXPECT_EQ(stored[i].metadata.at("tracking_data"), "n: " + std::to_string(i));
}

TEST_F(SuggestionTrackingTest, AnEventBecomesASystemSegmentWithItsData) {
    click("A", Kind::accepted, {{"action_type", "definition"}});
    // A segment's timestamp is the time of the interaction, not the time of the flush.
    const WallTime clicked = now();
    env.loop.advance(1s);
    click("B", Kind::modified,
          {{"action_text", "Ask about timing"}, {"participants_count", 2}, {"share", 0.5}});
    // Five seconds after the tracker started, one flush stores both events.
    env.loop.advance(4s);
    const auto stored = events.stored();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].text, "Tracking: interaction - accepted");
    EXPECT_EQ(stored[0].speaker, "system");
    EXPECT_EQ(stored[0].timestamp, clicked);
    EXPECT_EQ(stored[0].metadata, (SegmentMetadata{{"event_type", "interaction"},
                                                   {"interaction_type", "accepted"},
                                                   {"tracking_data", "action_type: definition"}}));
    EXPECT_EQ(stored[1].text, "Tracking: interaction - modified");
    // Entries are joined with a comma and a space, and numbers are printed as given, so 2 and 0.5
    // appear as 2 and 0.5.
    EXPECT_EQ(stored[1].metadata.at("tracking_data"),
              "action_text: Ask about timing, participants_count: 2, share: 0.5");
}

TEST_F(SuggestionTrackingTest, AFailedStoreDropsTheRestOfItsBatchOnly) {
    // With call 2 failing, "one" is stored, "two" throws, and "three" is dropped with the rest of
    // that batch. The next batch stores "four" normally.
    events.failingCalls = {2};
    for (const char* id : {"one", "two", "three"}) click(id);
    env.loop.advance(5s);
    EXPECT_TRUE(env.log.contains("❌ [TRACKING] Failed to store events: The server went away"));
    click("four");
    env.loop.advance(5s);
    const auto stored = events.stored();
    ASSERT_EQ(stored.size(), 2u);
    // The stored events are "one" and "four", clicked five seconds apart.
    EXPECT_EQ(stored[0].timestamp, stored[1].timestamp - 5s);  // "one", then "four"
    EXPECT_EQ(tracker->pendingEventCount(), 0u);
}

TEST_F(SuggestionTrackingTest, StatisticsCoverTheCompletedSuggestions) {
    // With no completed suggestions, the rates and the average are 0 rather than a division by
    // zero.
    const auto empty = tracker->getTrackingStatistics();
    EXPECT_EQ(empty.completedSuggestions, 0);
    EXPECT_EQ(empty.overallEffectiveness, 0.0);
    EXPECT_EQ(empty.averageResponseTime, 0.0);
    EXPECT_TRUE(empty.typeEffectiveness.empty());
    EXPECT_EQ(empty.generatedAt, now());

    // q1, q2 and q3 are answered after 2, 4 and 6 seconds, which averages 4.0. Two of the three
    // answers are effective, giving 2/3. "open" is never answered, so it counts in neither the
    // totals nor the type table.
    for (const char* id : {"q1", "q2", "q3"}) show(id, SuggestionType::question);
    show("open", SuggestionType::suggestion);
    env.loop.advance(2s);
    tracker->recordInteraction("q1", Kind::accepted, {});
    env.loop.advance(2s);
    tracker->recordInteraction("q2", Kind::acted, {});
    env.loop.advance(2s);
    tracker->recordInteraction("q3", Kind::dismissed, {});
    env.loop.runUntilIdle();

    const auto statistics = tracker->getTrackingStatistics();
    EXPECT_EQ(statistics.totalSuggestions, 3);
    EXPECT_EQ(statistics.completedSuggestions, 3);
    EXPECT_EQ(statistics.effectiveSuggestions, 2);
    EXPECT_DOUBLE_EQ(statistics.overallEffectiveness, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(statistics.averageResponseTime, 4.0);
    ASSERT_EQ(statistics.typeEffectiveness.size(), 1u);
    EXPECT_DOUBLE_EQ(statistics.typeEffectiveness.at(SuggestionType::question), 2.0 / 3.0);
}

TEST_F(SuggestionTrackingTest, ASuggestionShownAgainKeepsItsFirstShowing) {
    const WallTime first = now();
    show("A", SuggestionType::question, "first text");
    env.loop.advance(3s);
    // A repeated showing keeps the first time and text, and does not count as another suggestion
    // this session.
    show("A", SuggestionType::suggestion, "second text");
    show("B");
    env.loop.runUntilIdle();
    const auto record = tracker->trackedSuggestion("A");
    EXPECT_EQ(record->presentedAt, first);
    EXPECT_EQ(record->text, "first text");
    EXPECT_EQ(tracker->currentSessionSuggestions.get(), 2);
}

TEST_F(SuggestionTrackingTest, BeyondTheLimitTheEarliestShownSuggestionGoes) {
    const WallTime start = now();
    // One more suggestion than the limit is shown, each a second later than the last, so the
    // earliest is evicted.
    for (std::size_t i = 0; i <= SuggestionTrackingManager::maxTrackedSuggestions; ++i) {
        env.loop.virtualClock().setWallTime(start + i * 1s);
        show("S" + std::to_string(i));
    }
    EXPECT_FALSE(tracker->trackedSuggestion("S0"));
    EXPECT_TRUE(tracker->trackedSuggestion("S1"));
    EXPECT_TRUE(tracker->trackedSuggestion("S1000"));
    tracker->recordInteraction("S0", Kind::accepted, {});
    EXPECT_TRUE(env.log.contains("No active suggestion found for ID: S0"));
}

TEST_F(SuggestionTrackingTest, TheDailyCleanUpDropsWhatWasShownOverThirtyDaysAgo) {
    const WallTime start = now();
    click("old");
    // "old" is shown at the start and "recent" 29.5 days later.
    env.loop.virtualClock().setWallTime(start + 30 * 24h - 12h);
    click("recent");
    // The clean-up runs once a day from the tracker's creation, so one second short of a day
    // nothing has been removed yet.
    env.loop.advance(24h - 1s);
    EXPECT_TRUE(tracker->trackedSuggestion("old"));
    EXPECT_FALSE(env.log.contains("Cleaned up"));

    env.loop.advance(1s);  // a day after creation: 30.5 days after "old" was shown
    EXPECT_TRUE(env.log.contains("🗑️ [TRACKING] Cleaned up old tracking data"));
    EXPECT_FALSE(tracker->trackedSuggestion("old"));
    EXPECT_TRUE(tracker->trackedSuggestion("recent"));
    // Only "recent" remains among the completed suggestions.
    EXPECT_EQ(tracker->getTrackingStatistics().completedSuggestions, 1);
    tracker->recordInteraction("old", Kind::acted, {});
    EXPECT_TRUE(env.log.contains("No active suggestion found for ID: old"));
}

}  // namespace
}  // namespace velko::test
