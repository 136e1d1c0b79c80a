/*
 * Drives the smart panel's state against the real objection engine and the real coaching engines
 * instead of fakes. The objection tests check the indicator, the current objection and where
 * objection actions land in the list. The coaching tests check that clicks are recorded with their
 * metadata and that personalised suggestions are merged into the list. Each fixture builds its
 * engines on a two-thread pool and the shared manual loop, then builds the state with only the
 * engine pointers it needs. Tests post notifications or call the engines, then run the loop until
 * idle so queued main-loop work has landed before they assert.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ActionFakes.h"
#include "SmartPanelFixture.h"
#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/ObjectionDetectionEngine.h"
#include "analysis/stages/ObjectionIntegrationManager.h"
#include "analysis/stages/StageNotifications.h"
#include "coaching/CoachingPersonalizationEngine.h"
#include "coaching/SuggestionTrackingManager.h"
#include "panel/SmartPanelState.h"
#include "platform/Guarded.h"
#include "platform/TaskPool.h"
#include "support/AccountEvents.h"

namespace velko::test {
namespace {

// Returns no past segments for any query, so the stage detector gets no context from earlier
// conversations.
class NoSimilarSegments final : public SimilarSegmentQuery {
public:
    std::vector<ConversationSegment> queryRelevantSegments(const std::string&, int,
                                                           const TimeRange&) override {
        return {};
    }
};

// Every display flag reads false and its setter does nothing. Only the selected action is stored,
// so the state can read back what it set.
class PanelBindings final : public SmartPanelBindings {
public:
    bool showSpotlightSearch() const override { return false; }
    bool isAskAIMode() const override { return false; }
    bool showActionResponse() const override { return false; }
    void setShowActionResponse(bool) override {}
    const std::optional<ContextualAction>& selectedAction() const override { return selected; }
    void setSelectedAction(std::optional<ContextualAction> action) override {
        selected = std::move(action);
    }
    std::optional<ContextualAction> selected;
};

// The panel's state with the real objection engine behind it.
class SmartPanelIntegrationsTest : public SmartPanelFixture {
protected:
    // Members are built in declaration order, so the pool, the engines, the bindings and the view
    // model all exist before the state takes them and the panel is marked as shown.
    SmartPanelIntegrationsTest() { state.handlePanelAppear(); }

    TaskPool pool{2};
    NoSimilarSegments similar;
    stages::ConversationStageDetector detector{
        {loop, pool, notifications, similar, [] { return std::vector<ConversationSegment>{}; }}};
    stages::ObjectionDetectionEngine objections{
        {loop, detector, [] { return std::vector<ConversationSegment>{}; }}};
    PanelBindings bindings;
    SmartPersistentPanelViewModel viewModel{notifications, loop};
    SmartPanelState state{
        {loop, notifications, manager, viewModel, bindings, defaults, {.objections = &objections}}};
};

using Type = ContextualAction::ActionType;

// One price sentence should set the current objection, light the indicator, copy the engine's
// history and announce it exactly once.
TEST_F(SmartPanelIntegrationsTest, AnObjectionHeardLightsTheIndicatorUntilDetectionStops) {
    std::vector<std::string> announced;
    auto token = notifications.observeDirect(
        overlay_notifications::objectionDetected,
        [&](const DetectedObjection&) { announced.emplace_back("ObjectionDetected"); });
    objections.detectObjections("Honestly the price is too expensive for our budget this year", {});
    loop.runUntilIdle();

    const auto& f = state.fields();
    ASSERT_TRUE(f.currentObjection);
    EXPECT_EQ(f.currentObjection->type, ObjectionType::price);
    EXPECT_TRUE(f.showingObjectionIndicator);
    EXPECT_EQ(f.objectionHistory.size(), objections.objectionHistory.get().size());
    EXPECT_EQ(announced.size(), 1U);
    EXPECT_TRUE(log.contains("[SmartPersistentPanel] Objection detected: Price/Budget"));

    // Clearing the engine's detecting flag turns the indicator off without running the loop. The
    // objection itself stays current.
    objections.isDetectingObjections.set(false);
    EXPECT_FALSE(state.fields().showingObjectionIndicator);
    EXPECT_TRUE(state.fields().currentObjection);
}

TEST_F(SmartPanelIntegrationsTest, ObjectionActionsGoFirstAndCrowdOutWhatTheyAlreadyCover) {
    state.update([](SmartPanelFields& f) {
        f.dynamicActions = {action("Ask about their budget", "💬", Type::question),
                            action("Share a customer story", "💬", Type::suggestion),
                            action("Clarify the timeline", "💬", Type::question),
                            action("Summarize key points", "💬", Type::suggestion),
                            action("Discuss next steps", "💬", Type::followUp)};
    });
    notifications.post(
        stages::StageNotifications::objectionActionsGenerated,
        {{action("Schedule a follow-up call", "💬", Type::followUp),
          action("Acknowledge the concern, then ask about their budget range", "💬", Type::question),
          action("Offer a smaller starting package", "💬", Type::suggestion)}});
    loop.runUntilIdle();

    // "ask about " is inside the new question, so the first current action goes; the next one
    // fills the panel's three; the follow-up of the new ones is not kept.
    EXPECT_EQ(
        actionTexts(state.fields().dynamicActions),
        (std::vector<std::string>{"Acknowledge the concern, then ask about their budget range",
                                  "Offer a smaller starting package", "Share a customer story"}));
    EXPECT_TRUE(state.fields().showingObjectionIndicator);
    // The tip takes the text of the first incoming action, the follow-up that was left out of the
    // list, and attributes it to the objection handler with 0.8 confidence.
    const auto tip = viewModel.currentTip.get();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->text, "Objection detected! Schedule a follow-up call");
    EXPECT_EQ(tip->source, "Objection Handler");
    EXPECT_EQ(tip->confidence, 0.8F);
    EXPECT_TRUE(log.contains("🎯 [OBJECTION INTEGRATION] Integrated 3 objection-specific actions"));
}

// The analysis cycle's batches are worked out away from the main loop, so one that was under way
// when an objection was heard can reach the panel after that objection's actions. It does not
// push them down while the objection is still the current one and young enough to act on.
TEST_F(SmartPanelIntegrationsTest, ABatchArrivingAfterAnObjectionsActionsKeepsThemFirst) {
    using namespace std::chrono_literals;
    // Only the "at once" case keeps the objection's action first. In every other case the batch's
    // own order stands, and its objection action comes last.
    const std::vector<std::string> objectionFirst{"Address Price/Budget objection",
                                                  "Ask about their budget plans",
                                                  "Understand Ana's current situation"};
    const std::vector<std::string> batchOrder{"Ask about their budget plans",
                                              "Understand Ana's current situation",
                                              "Address Price/Budget objection"};
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        std::vector<std::string> shown;
    };
    // Each case changes one condition the ordering depends on: the objection's age, a newer
    // objection being current, or no objection at all.
    const std::vector<Case> cases{
        {"at once", [] {}, objectionFirst},
        {"the objection five minutes old", [&] { loop.advance(300s); }, batchOrder},
        {"another objection heard, its actions not in yet",
         [&] {
             loop.advance(stages::ObjectionDetectionEngine::objectionCooldown);
             objections.detectObjections(
                 "The timing feels too soon for us, let us wait until next year", {});
         },
         batchOrder},
        {"the objection cleared", [&] { objections.currentObjection.set(std::nullopt); },
         batchOrder},
    };
    detector.updateStage(ConversationStage::discovery, 0.8F);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case hears the price objection again on the same engine, so it waits one cooldown
        // before each detection.
        loop.advance(stages::ObjectionDetectionEngine::objectionCooldown);
        objections.detectObjections("Honestly the price is too expensive for our budget this year",
                                    {});
        loop.runUntilIdle();
        notifications.post(stages::StageNotifications::objectionActionsGenerated,
                           {{stages::objectionAction(ObjectionType::price)}});
        loop.runUntilIdle();
        // This is a precondition for each case: the objection action must lead the list before the
        // later batch arrives.
        ASSERT_EQ(state.fields().dynamicActions.front().text, "Address Price/Budget objection");
        c.meanwhile();
        loop.runUntilIdle();

        state.receiveContextStoreActions(
            {action("Ask about their budget plans", "💬", Type::question),
             action("Understand Ana's current situation", "💬", Type::suggestion),
             stages::objectionAction(ObjectionType::price)});
        loop.runUntilIdle();
        EXPECT_EQ(actionTexts(state.fields().dynamicActions), c.shown);
    }
}

// An objection belongs to the conversation it was heard in: the next Listen, by the same user
// after Done or by the next user after a sign-out, opens without its strip, its actions or the
// names of the last call.
TEST_F(SmartPanelIntegrationsTest, TheNextListenOpensWithoutTheLastCallsObjection) {
    // Both endings must clear the last call's objection state before the next recording starts.
    const std::vector<std::pair<const char*, std::function<void()>>> endings{
        {"Done, then Listen again",
         [&] { notifications.post(panel_notifications::microphoneRecordingStopped); }},
        {"a sign-out, then the next user's Listen",
         [&] { postAccountEnded(notifications, "UserDidSignOut"); }},
    };
    for (const auto& [what, ending] : endings) {
        SCOPED_TRACE(what);
        notifications.post(panel_notifications::microphoneRecordingStarted);
        loop.advance(stages::ObjectionDetectionEngine::objectionCooldown);
        objections.detectObjections("Honestly the price is too expensive for our budget this year",
                                    {});
        // Detection is stopped before the actions arrive, yet the indicator is expected to be lit.
        // Its lighting therefore comes from the arrival of the objection's actions.
        objections.isDetectingObjections.set(false);
        loop.runUntilIdle();
        notifications.post(stages::StageNotifications::objectionActionsGenerated,
                           {{stages::objectionAction(ObjectionType::price)}});
        // Gives the call a participant name, so the check below proves that names are cleared as
        // well.
        state.updateMetadataFromActions({action("Ask Dana for the budget")});
        loop.runUntilIdle();
        ASSERT_TRUE(state.fields().showingObjectionIndicator);

        ending();
        notifications.post(panel_notifications::microphoneRecordingStarted);
        loop.runUntilIdle();
        const auto& f = state.fields();
        EXPECT_FALSE(f.showingObjectionIndicator) << "an empty strip would be left on top";
        EXPECT_FALSE(f.currentObjection);
        EXPECT_TRUE(f.objectionHistory.empty());
        EXPECT_TRUE(f.conversationParticipants.empty());
        // A fresh batch after the new Listen must come through alone, with no leftover objection
        // action put in front of it.
        state.receiveContextStoreActions({action("Share a customer story")});
        loop.runUntilIdle();
        EXPECT_EQ(actionTexts(state.fields().dynamicActions),
                  std::vector<std::string>{"Share a customer story"})
            << "the last call's objection action does not lead the new list";
    }
}

// The tracker's events, kept where the test can read them.
class KeptEvents final : public coaching::TrackingEventStore {
public:
    // A fixed owner, so the tracker always has someone to store segments under.
    std::optional<SegmentOwner> currentOwner() override {
        return SegmentOwner{"u-ana", "ana@example.com", "session-1"};
    }
    void storeSegment(const std::string& text, const std::string& speaker, WallTime,
                      const SegmentMetadata& metadata, const SegmentOwner&) override {
        // Appends under the guard, because the test reads the same list with get() while it waits
        // for the store.
        segments.write([&](auto& all) { all.push_back({text, speaker, metadata}); });
    }
    struct Kept {
        std::string text;
        std::string speaker;
        SegmentMetadata metadata;
    };
    Guarded<std::vector<Kept>> segments;
};

// The panel with the real suggestion tracker and personalisation engine behind it.
class CoachingIntegrationTest : public SmartPanelFixture {
protected:
    // The user is set before the panel is marked as shown, so the engines start with a signed-in
    // user.
    CoachingIntegrationTest() {
        users.set(SignedInUser{"u-ana", "ana@example.com"});
        state.handlePanelAppear();
    }

    TaskPool pool{2};
    KeptEvents events;
    SettableCurrentUser users;
    coaching::CoachingPersonalizationEngine personalization{
        {loop, pool, defaults, notifications, users}};
    coaching::SuggestionTrackingManager tracker{
        {loop, pool, defaults, personalization, events, users}};
    PanelBindings bindings;
    SmartPersistentPanelViewModel viewModel{notifications, loop};
    SmartPanelState state{{loop,
                           notifications,
                           manager,
                           viewModel,
                           bindings,
                           defaults,
                           {.tracker = &tracker, .personalization = &personalization}}};
};

// Only putting the action on the panel, then running the loop, makes the tracker take it in. The
// session count is 1 before any click.
TEST_F(CoachingIntegrationTest, AShownActionThatIsClickedIsCountedWithItsMetadata) {
    const auto shown = action("Clarify what API means in this context", "💬", Type::definition);
    state.update([&](SmartPanelFields& f) {
        f.dynamicActions = {shown};
        f.currentStage = ConversationStage::presentation;
        f.conversationParticipants = {"Ann", "Bob"};
    });
    loop.runUntilIdle();
    ASSERT_TRUE(tracker.trackedSuggestion(shown.id));
    EXPECT_EQ(tracker.currentSessionSuggestions.get(), 1);

    state.trackSuggestion(shown, coaching::SuggestionInteractionType::accepted);
    loop.runUntilIdle();
    EXPECT_EQ(tracker.trackingMetrics.get().acceptedSuggestions, 1);
    const auto tracked = tracker.trackedSuggestion(shown.id);
    ASSERT_TRUE(tracked && tracked->interactionType);
    using Value = coaching::MetadataValue;
    // The click's metadata comes from the panel state at the time of the click: the action's type,
    // the current stage, two participants and one action shown this session.
    EXPECT_EQ(tracked->customData.at("action_type"), Value("definition"));
    EXPECT_EQ(tracked->customData.at("conversation_stage"), Value("presentation"));
    EXPECT_EQ(tracked->customData.at("participants_count"), Value(std::int64_t{2}));
    EXPECT_EQ(tracked->customData.at("session_actions_count"), Value(std::int64_t{1}));
    // The logged text is cut after 30 characters, so "Clarify what API means in this context" is
    // logged as "Clarify what API means in this...".
    EXPECT_TRUE(
        log.contains("🎯 [TRACKING] Tracked suggestion: accepted - 'Clarify what API means in "
                     "this...'"));
    // The statistics follow the counters.
    loop.runUntilIdle();
    ASSERT_TRUE(state.fields().trackingStatistics);
    EXPECT_EQ(state.fields().trackingStatistics->completedSuggestions, 1);

    // The stored segment comes only after five virtual seconds and from pool work, so the test
    // polls until it appears. It is stored with "system" as speaker.
    loop.advance(seconds(5));
    ASSERT_TRUE(loop.runUntil([&] { return !events.segments.get().empty(); }));
    EXPECT_EQ(events.segments.get()[0].speaker, "system");
}

// With seven actions shown and two personalised suggestions added, the list is cut to six. That
// leaves the two suggestions first and the first four existing actions after them, in their old
// order.
TEST_F(CoachingIntegrationTest, PersonalisedSuggestionsGoFirstAndTheListKeepsSix) {
    std::vector<ContextualAction> seven;
    for (int i = 0; i < 7; ++i) seven.push_back(action("Existing action", "💬", Type::question));
    state.update([&](SmartPanelFields& f) { f.dynamicActions = seven; });
    state.update([](SmartPanelFields& f) {
        f.personalizedActions = {
            {"Acknowledge the budget worry", coaching::PersonalizedSuggestionType::objection, 0.8,
             "", std::nullopt},
            {"Ask who signs off", coaching::PersonalizedSuggestionType::question, 0.8, "",
             std::nullopt}};
    });
    // The merge is called directly and checked without running the loop, so its effect on the list
    // is expected to be immediate.
    state.integratePersonalizedActions();

    const auto& list = state.fields().dynamicActions;
    ASSERT_EQ(list.size(), 6U);
    EXPECT_EQ(list[0].text, "Acknowledge the budget worry");
    // An objection-type suggestion becomes a suggestion action with a shield icon. A question-type
    // one stays a question with a question-mark icon.
    EXPECT_EQ(list[0].icon, "🛡️");
    EXPECT_EQ(list[0].type, Type::suggestion);
    EXPECT_EQ(list[1].icon, "❓");
    EXPECT_EQ(list[1].type, Type::question);
    EXPECT_EQ(list[2].id, seven[0].id);
    EXPECT_TRUE(log.contains("🎯 [PERSONALIZATION] Integrated 2 personalized actions"));
}

}  // namespace
}  // namespace velko::test
