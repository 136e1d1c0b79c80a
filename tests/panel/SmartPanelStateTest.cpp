/*
 * Tests for SmartPanelState, the model behind the smart persistent panel, and for the
 * smart_panel_texts helpers. The fixture builds the state on the shared fake loop, notification
 * centre, overlay manager and defaults, plus a view model, fake bindings and a store summary
 * callback. Each test drives the state through notifications, view-model tips, direct update calls
 * or batches of contextual actions, then runs or advances the fake loop and checks the published
 * fields, the estimated height and the overlay window frame. ConversationFlowTest adds helpers for
 * feeding batches the way the context store's analysis thread does.
 */
#include <functional>
#include <string>
#include <thread>

#include "SmartPanelFixture.h"
#include "analysis/stages/StageNotifications.h"
#include "panel/SmartPanelState.h"
#include "panel/SmartPanelTexts.h"
#include "platform/Subject.h"

using namespace std::chrono_literals;

namespace velko::test {
namespace {

// Stands in for the view's bindings: each getter returns a public field the test sets directly,
// and each setter writes that field back. Tests flip spotlight, askAI or response to put the panel
// beside another panel or into the lightweight results mode.
class FakeBindings final : public SmartPanelBindings {
public:
    bool showSpotlightSearch() const override { return spotlight; }
    bool isAskAIMode() const override { return askAI; }
    bool showActionResponse() const override { return response; }
    void setShowActionResponse(bool show) override { response = show; }
    const std::optional<ContextualAction>& selectedAction() const override { return action; }
    void setSelectedAction(std::optional<ContextualAction> value) override { action = value; }

    // All false and no selected action by default, so a fresh fixture is a lone panel in the
    // normal mode.
    bool spotlight = false;
    bool askAI = false;
    bool response = false;
    std::optional<ContextualAction> action;
};

// The base class's members and then this class's members are built before this constructor body
// runs, so state already exists when it is told the panel appeared. After that its observers are
// in place before any test posts a notification.
class SmartPanelStateTest : public SmartPanelFixture {
protected:
    SmartPanelStateTest() {
        // The panel is shown and the loop drained first, so the overlay window exists before the
        // state reacts to appearing.
        manager.showSmartPersistentPanel();
        loop.runUntilIdle();
        state.handlePanelAppear();
    }

    // Adds a tip of the given number of 'x' characters, then drains the loop so the view model's
    // change has reached the state before the caller checks anything.
    void setTip(size_t characters) {
        viewModel.addTip(tip(std::string(characters, 'x')));
        loop.runUntilIdle();
    }
    // Only the number of default-constructed actions matters to callers that do not set a text.
    static std::vector<ContextualAction> actions(size_t count) {
        return std::vector<ContextualAction>(count);
    }
    // The window height tests expect: the content estimate plus the chrome, held between 140 and
    // 500. For example, an estimate of 93 gives 93 + 86 = 179, and an estimate of 24 gives 110,
    // which is raised to 140.
    double target() const {
        return std::clamp(state.calculateContentHeight() + SmartPanelState::chrome, 140.0, 500.0);
    }
    // Two summary items: 16 + (19 + 8 + 18 + 6 + 18) + 8, and the chrome, 179 points in all.
    void fillSummary() {
        // This goes through update, so the change is published like any other field change.
        state.update([](auto& f) { f.conversationSummary = {"Pricing was raised", "Budget"}; });
    }
    // Stamps the transition with the fake loop's wall clock, so timing follows loop.advance.
    StageTransition transition(ConversationStage from, ConversationStage to, float confidence) {
        StageTransition made;
        made.from = from;
        made.to = to;
        made.confidence = confidence;
        made.timestamp = loop.clock().wallNow();
        return made;
    }

    // Declared before state, because state is built from it and from viewModel, and members are
    // initialised in declaration order.
    FakeBindings bindings;
    SmartPersistentPanelViewModel viewModel{notifications, loop};
    // The context store's summary text.
    std::string storeSummary;
    // The last dependency sets only the summary callback. It reads storeSummary each time it is
    // called, so a test can set the store's text just before it delivers a batch.
    SmartPanelState state{{loop,
                           notifications,
                           manager,
                           viewModel,
                           bindings,
                           defaults,
                           {.conversationSummary = [this] { return storeSummary; }}}};
};

// The estimate adds up the rows the view lays out: the margins (16) and closing allowance (8)
// around the blocks, 8 apart; the chrome (86) and the limits 140 ... 500 make the target.
TEST_F(SmartPanelStateTest, EstimatesItsHeightFromTheRowsItShows) {
    // Builds filler text of a given length for the wrapping cases.
    const auto text = [](size_t characters) { return std::string(characters, 'x'); };
    // One row of the table: the tip length, the field edits, the expected content estimate and the
    // expected clamped window height.
    struct Case {
        const char* what;
        size_t tipCharacters;  // 0: no tip
        std::function<void(SmartPanelFields&)> fill;
        double estimate;
        double target;
    };
    // Leaves the fresh fields as they are, so only the tip, if any, adds rows.
    const auto nothing = [](SmartPanelFields&) {};
    // clang-format off
    const Case cases[] = {
        {"empty",                      0,   nothing, 24,                     140},
        {"76 characters, one line",    76,  nothing, 24 + 29 + 16,           155},
        {"77 characters, two lines",   77,  nothing, 24 + 29 + 32,           171},
        {"200 characters, 3 actions",  200,
         [](auto& f) { f.dynamicActions = actions(3); },
         24 + (29 + 48) + 8 + (29 + 84 + 8),                                 316},
        {"a very long tip",            4000, nothing, 24 + 29 + 53 * 16,     500},
        {"summary shown",              0,
         [](auto& f) { f.conversationSummary = {"a", "b"}; },
         24 + 19 + 8 + 18 + 6 + 18,                                          179},
        {"summary hidden",             0,
         [](auto& f) { f.conversationSummary = {"a", "b"}; f.showSummary = false; },
         24,                                                                 140},
        {"two participants",           0,
         [](auto& f) { f.conversationSummary = {"a"}; f.conversationParticipants = {"Ann", "Bob"}; },
         24 + 45 + 25,                                                       180},
        {"an empty phase",             0,
         [](auto& f) { f.conversationPhases = {{"phase", {}}}; },
         24 + 19,                                                            140},
        {"two phases, 16 apart",       0,
         [](auto& f) { f.conversationPhases = {{"one", {"a", "b"}}, {"two", {"c"}}}; },
         24 + (19 + 8 + 18 + 4 + 18) + 16 + (19 + 8 + 18),                   238},
        {"a summary item that wraps",  0,
         [&](auto& f) { f.conversationSummary = {text(74), text(75)}; },
         24 + 19 + 8 + 18 + 6 + 32,                                          193},
        {"an action that wraps",       0,
         [&](auto& f) { f.dynamicActions = actions(1); f.dynamicActions[0].text = text(150); },
         24 + 29 + 28 + 2 * 16,                                              199},
        {"stage line and card",        0,
         [](auto& f) { f.stageConfidence = 0.8F; },
         24 + 10 + 59,                                                       179},
        {"the stage line alone",       0,
         [](auto& f) { f.stageConfidence = 0.65F; },
         24 + 10,                                                            140},
        {"listening, analyzing",       0,
         [](auto& f) { f.conversationSummary = {"Listening for conversation..."};
                       // One summary item takes 19 + 8 + 18 = 45. Analysing adds an 8-point gap
                       // and a 22-point row, so the estimate is 99, and 99 + 86 gives 185.
                       f.isAnalyzingConversation = true; },
         24 + 45 + 8 + 22,                                                   185},
        {"three actions, analyzing",   0,
         [](auto& f) { f.dynamicActions = actions(3); f.isAnalyzingConversation = true; },
         24 + 29 + 22 + 84 + 8,                                              253},
        {"objection strip, banner",    0,
         [](auto& f) { f.showingObjectionIndicator = true; f.showStageTransition = true; },
         24 + 22 + 26,                                                       158},
    };
    // clang-format on
    const SmartPanelFields fresh = state.fields();
    // Each case starts from the fields captured after the fixture appeared. The earlier case's tip
    // is cleared first, so its rows cannot carry over into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        viewModel.clearCurrentTip();
        loop.runUntilIdle();
        // Zero characters means no tip is added at all.
        if (c.tipCharacters) setTip(c.tipCharacters);
        // The whole field set is replaced and then edited inside one update, so the estimate sees
        // only this case's fields.
        state.update([&](SmartPanelFields& f) {
            f = fresh;
            c.fill(f);
        });
        EXPECT_EQ(state.calculateContentHeight(), c.estimate);
        // A worked trace: 76 characters give 24 + 29 + 16 = 69 and a target of 155, while 77 give
        // 85 and 171, so one tip line holds 76 characters. The 4000-character tip estimates 901,
        // and 901 + 86 = 987 is held down to 500.
        EXPECT_EQ(target(), c.target);
    }
    // The lightweight results mode shows no stage card, summary or analysing placeholder.
    bindings.askAI = true;
    // With askAI set, a 0.8 confidence, a summary and analysing add none of their rows. Only the
    // 24 points of margins and the 10-point stage line are left.
    state.update([&](SmartPanelFields& f) {
        f = fresh;
        f.stageConfidence = 0.8F;
        f.conversationSummary = {"a"};
        f.isAnalyzingConversation = true;
    });
    EXPECT_EQ(state.calculateContentHeight(), 24 + 10);
}

// The status strip's outage lines come and go with the services, and make room for themselves;
// the sound server's outage is its error tip's to tell.
TEST_F(SmartPanelStateTest, OutagesOfTheMemoryAndTheModelAreStatusLinesUntilTheyEnd) {
    // This is the baseline before any outage, so the check below measures just the added status
    // lines.
    const double before = state.calculateContentHeight();
    notifications.post(ServiceNotifications::serviceUnavailable, Service::conversationMemory);
    notifications.post(ServiceNotifications::serviceUnavailable, Service::languageModel);
    // The sound server's outage is posted too, but it adds no line: the expected growth counts
    // only two status lines.
    notifications.post(ServiceNotifications::serviceUnavailable, Service::soundServer);
    loop.runUntilIdle();
    EXPECT_TRUE(state.fields().memoryOffline);
    EXPECT_TRUE(state.fields().aiUnavailable);
    EXPECT_EQ(state.calculateContentHeight(), before + 2 * SmartPanelState::statusLineHeight);

    // Restores arrive one at a time, and each one clears only its own flag.
    notifications.post(ServiceNotifications::serviceRestored, Service::languageModel);
    loop.runUntilIdle();
    EXPECT_TRUE(state.fields().memoryOffline);
    EXPECT_FALSE(state.fields().aiUnavailable);
    notifications.post(ServiceNotifications::serviceRestored, Service::conversationMemory);
    loop.runUntilIdle();
    EXPECT_FALSE(state.fields().memoryOffline);
    // With both restored, the estimate returns exactly to the baseline.
    EXPECT_EQ(state.calculateContentHeight(), before);
}

TEST_F(SmartPanelStateTest, ALonePanelResizesTheOverlayWindowOnlyForAChangeOfMoreThanFivePoints) {
    fillSummary();
    // After fillSummary, 93 + 86 = 179 becomes the height, and the lone panel is 580 wide and
    // placed under the toolbar.
    state.recalculatePanelHeight();
    EXPECT_EQ(state.fields().panelHeight, 179);
    EXPECT_EQ(state.fields().panelWidth, 580);
    EXPECT_EQ(overlayFrame(), underTheToolbar(580, 179));

    // 179 against 176: nothing moves.
    state.update([](auto& f) { f.panelHeight = 176; });
    // A snapshot of the fake overlay panel's move count, used to prove that the next recalculation
    // moves nothing.
    const int moves = panels.latest(PanelKind::overlay).moves;
    // 179 against 176 is a three-point change, which is within the five-point threshold. So
    // neither panelHeight nor the window changes.
    state.recalculatePanelHeight();
    EXPECT_EQ(state.fields().panelHeight, 176);
    EXPECT_EQ(panels.latest(PanelKind::overlay).moves, moves);

    // An empty panel needs less than the least height: shown again, it still takes its width.
    state.update([](auto& f) {
        // With no summary the estimate is 24, below the least height, so the target stays at 140.
        f.conversationSummary.clear();
        f.panelWidth = 450;
        f.panelHeight = 140;
        // The panel is not expanded, so recalculating keeps the 450 width set here.
        f.isExpanded = false;
    });
    state.recalculatePanelHeight();
    EXPECT_EQ(state.fields().panelWidth, 450);
    // fitToContent still shows the window at 580 wide, with the 140-point least height.
    state.fitToContent();
    EXPECT_EQ(overlayFrame(), underTheToolbar(580, 140));
}

TEST_F(SmartPanelStateTest, BesideAnotherPanelOnlyTheHeightChangesAndTheWindowStays) {
    fillSummary();
    // Runs the same check with a spotlight search open and then with a response panel open,
    // through pointers to the two flags.
    for (bool* other : {&bindings.spotlight, &bindings.response}) {
        // Height is reset to 140 on each pass, so the recalculation has a 39-point change to
        // apply.
        state.update([](auto& f) { f.panelHeight = 140; });
        *other = true;
        const Rect before = overlayFrame();
        state.recalculatePanelHeight();
        EXPECT_EQ(state.fields().panelHeight, 179);
        EXPECT_EQ(state.fields().panelWidth, 450);
        // Beside another panel the field grows to 179, but the width stays 450 and the shared
        // window does not move.
        EXPECT_EQ(overlayFrame(), before);
        *other = false;
    }
}

TEST_F(SmartPanelStateTest, ShrinksToItsBaseSizeOnlyFromTheExpandedStateAndOnlyWithoutActions) {
    // This starts from a panel that is not expanded, so contractToBaseSize leaves the height at
    // 300.
    state.update([](auto& f) { f.panelHeight = 300; });
    state.contractToBaseSize();
    EXPECT_EQ(state.fields().panelHeight, 300) << "not expanded: nothing to undo";

    setTip(200);
    // The resize for a new tip is due 0.2 s after it arrives, so it is advanced before the frame
    // is checked.
    loop.advance(200ms);
    EXPECT_EQ(overlayFrame(), underTheToolbar(580, target())) << "a new tip re-sizes 0.2 s later";
    EXPECT_GT(target(), 170);

    // With an action showing, clearing the tip leaves the panel expanded.
    state.update([](auto& f) { f.dynamicActions = actions(1); });
    viewModel.clearCurrentTip();
    loop.runUntilIdle();
    EXPECT_TRUE(state.fields().isExpanded) << "the actions keep it open";

    // A new tip followed by no actions: clearing it now contracts the panel to its base size of
    // 450 by 140.
    setTip(20);
    state.update([](auto& f) { f.dynamicActions.clear(); });
    viewModel.clearCurrentTip();
    loop.runUntilIdle();
    EXPECT_FALSE(state.fields().isExpanded);
    EXPECT_EQ(state.fields().panelHeight, 140);
    EXPECT_EQ(overlayFrame(), underTheToolbar(450, 140));
}

// An outage's tip goes when the service is back; the actions beside it stay, and the panel gives
// the tip's rows back at once, not at the next analysis seconds later.
TEST_F(SmartPanelStateTest, AnErrorTipThatGoesWhileActionsShowGivesItsRoomBackAtOnce) {
    state.update([](auto& f) { f.dynamicActions = actions(3); });
    TipModel outage = tip(std::string(300, 'x'));
    // A warning tied to the language model. The restore notification below removes it.
    outage.type = TipModel::TipType::warning;
    outage.service = Service::languageModel;
    viewModel.addTip(outage);
    loop.runUntilIdle();
    // Lets the 0.2 s resize run, so withTip holds the height that includes the tip's rows.
    loop.advance(200ms);
    ASSERT_EQ(overlayFrame(), underTheToolbar(580, target()));
    const double withTip = overlayFrame().size.height;

    // Only the service returns: the three actions stay, and the window shrinks without another
    // analysis.
    notifications.post(ServiceNotifications::serviceRestored, Service::languageModel);
    loop.runUntilIdle();
    EXPECT_FALSE(viewModel.currentTip.get());
    EXPECT_LT(target(), withTip);
    EXPECT_EQ(overlayFrame(), underTheToolbar(580, target()));
    EXPECT_TRUE(state.fields().isExpanded);
}

TEST_F(SmartPanelStateTest, ClosingTheResponsePanelGivesTheWindowThePanelsSizeAgain) {
    setTip(200);
    loop.advance(200ms);
    const double sized = target();
    ASSERT_GT(sized, 170);
    ASSERT_EQ(overlayFrame(), underTheToolbar(580, sized));

    // The response panel opens beside it, and its answer changes nothing of the panel's content.
    bindings.response = true;
    // Opening the response panel widens the shared window to 950 by 500.
    manager.expandOverlay(950, 500);
    bindings.response = false;
    // The response binding is cleared before the return to single mode, so the state sizes the
    // window for the lone panel.
    notifications.post(overlay_notifications::smartPanelReturnToSingleMode);
    loop.advance(100ms);
    // The window returns to the height from before the response panel opened, because the panel's
    // content did not change.
    EXPECT_EQ(overlayFrame(), underTheToolbar(580, sized));
    EXPECT_TRUE(log.contains("Returning to single-panel mode"));

    // Also when the panel was at its base size.
    state.contractToBaseSize();
    // With no actions and no tip the content is empty, so returning to single mode uses the base
    // size of 450 by 140.
    state.update([](auto& f) { f.dynamicActions.clear(); });
    viewModel.clearCurrentTip();
    loop.runUntilIdle();
    manager.expandOverlay(950, 500);
    notifications.post(overlay_notifications::smartPanelReturnToSingleMode);
    loop.advance(100ms);
    EXPECT_EQ(overlayFrame(), underTheToolbar(450, 140));
}

TEST_F(SmartPanelStateTest, AStageChangeShowsItsBannerForThreeSeconds) {
    // The first change arrives at time 0. The second arrives at 2 s, and the checks at 2.999 s and
    // 3 s show that the banner hides 3 s after the first change, not after the second.
    notifications.post(
        stages::StageNotifications::conversationStageChanged,
        transition(ConversationStage::discovery, ConversationStage::objectionHandling, 0.857F));
    loop.runUntilIdle();
    // The checks after later advances read the fields through this same reference.
    const auto& f = state.fields();
    EXPECT_EQ(f.currentStage, ConversationStage::objectionHandling);
    EXPECT_EQ(f.stageTransitionIndicator, "Moved to Addressing Concerns stage");
    EXPECT_TRUE(f.showStageTransition);
    EXPECT_TRUE(
        log.contains("🎭 [SMART PANEL] Handling stage transition: discovery → objectionHandling"));
    // The stage line, the banner and the stage card: 24 + 10 + 26 + 59 + 86.
    EXPECT_EQ(overlayFrame(), underTheToolbar(580, 205)) << "and re-sizes";

    // Two seconds pass before the second change, so the first change's 3 s hide falls 1 s later.
    loop.advance(2s);
    notifications.post(
        stages::StageNotifications::conversationStageChanged,
        transition(ConversationStage::objectionHandling, ConversationStage::closing, 0.9F));
    loop.runUntilIdle();
    EXPECT_EQ(f.stageTransitionIndicator, "Moved to Closing stage");
    loop.advance(999ms);
    EXPECT_TRUE(f.showStageTransition);
    loop.advance(1ms);
    EXPECT_FALSE(f.showStageTransition) << "the first change's hide is never cancelled";
}

TEST_F(SmartPanelStateTest, AppearingAgainAddsNoSecondObserver) {
    // Together with the fixture's call, the panel has appeared three times. Each notification
    // below is still logged once, so its handler was registered once.
    state.handlePanelAppear();
    state.handlePanelAppear();
    state.update([](auto& f) { f.isAnalyzingConversation = true; });
    notifications.post(stages::StageNotifications::conversationStageChanged,
                       transition(ConversationStage::discovery, ConversationStage::closing, 0.8F));
    postTip(tip("one tip"));
    // Stopping the analysis clears the flag, and the panel stays fully opaque.
    notifications.post(overlay_notifications::smartPanelStopAnalyzing);
    loop.runUntilIdle();
    EXPECT_EQ(log.count("Handling stage transition"), 1U);
    EXPECT_EQ(log.count("Received tip notification"), 1U);
    EXPECT_FALSE(state.fields().isAnalyzingConversation);
    EXPECT_EQ(state.fields().panelOpacity, 1);
}

TEST(SmartPanelTexts, StageRowThresholdsAndPercentages) {
    namespace texts = smart_panel_texts;
    // A confidence of 0.6 gives no stage line, while 0.61 gives one with a rounded percentage.
    EXPECT_FALSE(texts::headerStageLine(ConversationStage::closing, 0.6F));
    const auto line = texts::headerStageLine(ConversationStage::objectionHandling, 0.61F);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->name, "Addressing Concerns");
    EXPECT_EQ(line->emoji, "💭");
    EXPECT_EQ(line->percent, "(61%)");

    // 0.857 shows as 86, so the line and the card both round the confidence.
    EXPECT_EQ(texts::headerStageLine(ConversationStage::discovery, 0.857F)->percent, "(86%)");
    EXPECT_EQ(texts::confidencePercent(0.857F), "86") << "the card shows the same number";

    // The card needs a confidence above 0.7 and is not shown in the lightweight results mode.
    EXPECT_FALSE(texts::showsStageCard(0.7F, false));
    EXPECT_TRUE(texts::showsStageCard(0.71F, false));
    EXPECT_FALSE(texts::showsStageCard(0.9F, true)) << "not in the lightweight results mode";
    EXPECT_EQ(texts::stageCardTitle(ConversationStage::objectionHandling),
              "Current Stage: Addressing Concerns");

    // Personalization shows no percentage at 0 or at 1. Between those it is truncated, so 0.999
    // gives 99%.
    EXPECT_FALSE(texts::personalizationPercent(0));
    EXPECT_FALSE(texts::personalizationPercent(1));
    EXPECT_EQ(texts::personalizationPercent(0.5), "50%");
    EXPECT_EQ(texts::personalizationPercent(0.999), "99%") << "truncated, not rounded";
}

// The live conversation as the context store's analysis cycle feeds it.
class ConversationFlowTest : public SmartPanelStateTest {
protected:
    // Builds an action with just an id and a text; these tests derive participants and topics from
    // the text.
    static ContextualAction action(std::string id, std::string text) {
        ContextualAction made;
        made.id = std::move(id);
        made.text = std::move(text);
        return made;
    }
    // The store's callback comes on its own analysis thread.
    void deliverFromStoreThread(std::vector<ContextualAction> batch) {
        // The lambda takes batch by reference, which holds because join runs before the function
        // returns. Draining the loop afterwards lets any work handed back to the loop finish
        // before the checks.
        std::thread store([&] { state.receiveContextStoreActions(std::move(batch)); });
        store.join();
        loop.runUntilIdle();
    }
    using Phases = std::map<std::string, std::vector<std::string>>;
};

TEST_F(ConversationFlowTest, ABatchBecomesTheActionsWithTheStoresSummaryParticipantsAndTopics) {
    state.update([](SmartPanelFields& f) {
        f.isAnalyzingConversation = true;
        // This earlier phase must be gone after the batch; the batch's topics replace it.
        f.conversationPhases = {{"Participant Activity", {"Ann: 3 segments"}}};
    });
    // The manager's analysing flag is set here so the test can show that a batch clears it.
    manager.setSmartPanelAnalyzing(true);
    // Each line of the store's text loses its leading "• " or "- " marker and becomes one summary
    // item.
    storeSummary = "• Pricing was raised\n- Budget is fixed for this year";
    deliverFromStoreThread({action("a", "Ask Procurement for the approval date"),
                            action("b", "Define churn rate"),
                            action("c", "Ask about implementation timeline")});

    const auto& f = state.fields();
    EXPECT_EQ(f.dynamicActions.size(), 3U);
    EXPECT_EQ(f.conversationSummary,
              (std::vector<std::string>{"Pricing was raised", "Budget is fixed for this year"}));
    // Procurement is the only participant taken from these three texts, and churn and
    // implementation timeline are the topics.
    EXPECT_EQ(f.conversationParticipants, std::vector<std::string>{"Procurement"});
    // The batch's phases replace the earlier ones.
    EXPECT_EQ(f.conversationPhases,
              (Phases{{"Discussion Topics", {"churn", "implementation timeline"}}}));
    EXPECT_TRUE(f.hasActiveConversation);
    EXPECT_FALSE(f.isAnalyzingConversation);
    EXPECT_FALSE(manager.isSmartPanelAnalyzing());
    EXPECT_TRUE(log.contains("⚡ [UNIFIED FLOW] Received 3 actions from context store"));
    EXPECT_TRUE(
        log.contains("🎙️ [UNIFIED FLOW] Updated with cached conversation summary: 2 items"));
    // The panel grows for what came in: summary, topics and actions.
    EXPECT_DOUBLE_EQ(f.panelHeight, target());
    // A summary, topics and three actions push the panel past 300 points, and panelHeight equals
    // the clamped target.
    EXPECT_GT(f.panelHeight, 300);
}

// A batch is one change of the panel, the store's summary in it: the views lay it out and draw
// it once, and never an intermediate panel without its topics or with the last summary.
TEST_F(ConversationFlowTest, ABatchReachesThePanelAsOneChangeWithItsSummaryAndTopics) {
    state.update([](SmartPanelFields& f) {
        f.conversationSummary = {"Pricing was raised"};
        f.conversationPhases = {{"Discussion Topics", {"pricing"}}};
    });
    storeSummary = "• Buyer says the budget is fixed";
    std::vector<SmartPanelFields> seen;
    // Records a copy of the fields on every published change, so the test can inspect the first
    // change a batch produces.
    const auto watching = state.changed().subscribe([&](auto) { seen.push_back(state.fields()); });
    deliverFromStoreThread(
        {action("a", "Ask Procurement for the approval date"), action("b", "Define churn rate")});

    ASSERT_FALSE(seen.empty());
    const SmartPanelFields& first = seen.front();
    EXPECT_EQ(first.dynamicActions.size(), 2U);
    EXPECT_EQ(first.conversationSummary,
              std::vector<std::string>{"Buyer says the budget is fixed"});
    EXPECT_EQ(first.conversationParticipants, std::vector<std::string>{"Procurement"});
    // The first change already holds the actions, the store's new summary, the participant and the
    // topics together.
    EXPECT_EQ(first.conversationPhases, (Phases{{"Discussion Topics", {"churn"}}}));
    // Then at most the height the new rows need.
    EXPECT_LE(seen.size(), 2U);
    // The console says the actions were taken, then the summary (the cycle's benchmark reads
    // the two in that order).
    const auto lines = log.lines();
    // Gives the index of the first log line that contains the text, or the line count when no line
    // does.
    const auto at = [&](const std::string& text) {
        return std::ranges::find_if(
                   lines, [&](const auto& line) { return line.find(text) != std::string::npos; }) -
               lines.begin();
    };
    EXPECT_LT(at("Successfully integrated actions into unified panel"),
              at("Updated with cached conversation summary: 1 items"));
    // An index below the line count proves that the summary line was logged at all.
    EXPECT_LT(at("Updated with cached conversation summary: 1 items"),
              static_cast<std::ptrdiff_t>(lines.size()));
}

TEST_F(ConversationFlowTest, TheStoresSummaryTextGivesItsLinesOrKeepsThePanelAnalysing) {
    struct Case {
        const char* text;
        std::vector<std::string> summary;
        bool analyzing;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"No recent conversation activity in the last 30 seconds", {},                                    true},
        {"",                                                     {"Starting conversation analysis..."}, false},
        {" • - \n--\n",                                          {"Starting conversation analysis..."}, false},
        {"We agreed on Friday\n\n• Ann will send the terms",     {"We agreed on Friday", "Ann will send the terms"}, false},
    };
    // clang-format on
    notifications.post(panel_notifications::microphoneRecordingStarted);
    // Recording has started, which is the state in which the idle text keeps the panel analysing.
    loop.runUntilIdle();
    for (const auto& c : cases) {
        // Resets the summary to "earlier" on each pass, so every case must replace it.
        state.update([](SmartPanelFields& f) { f.conversationSummary = {"earlier"}; });
        storeSummary = c.text;
        deliverFromStoreThread({action("a", "Share pricing examples")});
        EXPECT_EQ(state.fields().conversationSummary, c.summary) << c.text;
        EXPECT_EQ(state.fields().isAnalyzingConversation, c.analyzing) << c.text;
        // Actions came all the same.
        EXPECT_EQ(state.fields().dynamicActions.size(), 1U) << c.text;
    }
}

TEST_F(ConversationFlowTest, AnEmptyBatchEmptiesActionsAndPhasesButKeepsTheParticipants) {
    storeSummary = "Pricing was raised";
    // Finance is taken from "Finance's" in the action text.
    deliverFromStoreThread({action("a", "Address Finance's concerns about pricing tiers")});
    ASSERT_EQ(state.fields().conversationParticipants, std::vector<std::string>{"Finance"});
    ASSERT_FALSE(state.fields().conversationPhases.empty());

    // An empty batch clears the actions and topics and ends the active conversation, but the
    // participants found earlier stay.
    deliverFromStoreThread({});
    const auto& f = state.fields();
    EXPECT_TRUE(f.dynamicActions.empty());
    EXPECT_TRUE(f.conversationPhases.empty());
    EXPECT_FALSE(f.hasActiveConversation);
    EXPECT_EQ(f.conversationParticipants, std::vector<std::string>{"Finance"});
}

TEST_F(ConversationFlowTest, TopicsFillOnlyAMissingOrEmptyTopicsPhaseWithAtMostThree) {
    const std::vector<ContextualAction> five = {
        action("a", "Define churn"), action("b", "Define retention"), action("c", "Define upsell"),
        action("d", "Define onboarding"), action("e", "Discuss the timeline")};
    // Called directly, without the store: five actions yield only the first three topics.
    state.updateMetadataFromActions(five);
    EXPECT_EQ(state.fields().conversationPhases,
              (Phases{{"Discussion Topics", {"churn", "retention", "upsell"}}}));

    // A topics phase that has items stays as it is.
    state.updateMetadataFromActions({action("f", "Define pricing")});
    EXPECT_EQ(state.fields().conversationPhases.at("Discussion Topics"),
              (std::vector<std::string>{"churn", "retention", "upsell"}));

    state.update([](SmartPanelFields& f) { f.conversationPhases = {{"Discussion Topics", {}}}; });
    // An empty topics phase counts as missing and is filled again.
    state.updateMetadataFromActions({action("g", "Confirm availability")});
    EXPECT_EQ(state.fields().conversationPhases.at("Discussion Topics"),
              std::vector<std::string>{"availability"});
}

TEST_F(ConversationFlowTest,
       RecordingClearsThePanelAndSaysItListensHalfASecondLaterUnlessATipShows) {
    // Runs once with no tip and once with a tip showing when recording starts.
    for (const bool tipShowing : {false, true}) {
        SCOPED_TRACE(tipShowing ? "a tip shows" : "no tip");
        viewModel.clearCurrentTip();
        state.update([&](SmartPanelFields& f) {
            f.dynamicActions = {action("old", "Ask Legal for the contract")};
            f.conversationSummary = {"earlier call"};
            f.conversationPhases = {{"Discussion Topics", {"pricing"}}};
            f.hasActiveConversation = false;
        });
        if (tipShowing) setTip(20);
        // Starting to record clears actions, summary and phases at once and marks the conversation
        // active, but it does not set analysing yet.
        notifications.post(panel_notifications::microphoneRecordingStarted);
        loop.runUntilIdle();

        const auto& f = state.fields();
        EXPECT_TRUE(f.dynamicActions.empty());
        EXPECT_TRUE(f.conversationSummary.empty());
        EXPECT_TRUE(f.conversationPhases.empty());
        EXPECT_TRUE(f.hasActiveConversation);
        EXPECT_FALSE(f.isAnalyzingConversation);

        // Half a second later the listening line and the analysing flag appear, but only if no tip
        // is showing.
        loop.advance(seconds(0.5));
        if (tipShowing) {
            EXPECT_TRUE(f.conversationSummary.empty());
            EXPECT_FALSE(f.isAnalyzingConversation);
            EXPECT_FALSE(manager.isSmartPanelAnalyzing());
        } else {
            EXPECT_EQ(f.conversationSummary,
                      std::vector<std::string>{"Listening for conversation..."});
            EXPECT_TRUE(f.isAnalyzingConversation);
            EXPECT_TRUE(manager.isSmartPanelAnalyzing());
        }
    }
}

TEST_F(ConversationFlowTest, ShowingThePanelForListeningClearsAnEarlierTipButNotOneThatCameWithIt) {
    notifications.post(panel_notifications::microphoneRecordingStarted);
    loop.runUntilIdle();
    for (const bool tipCameWithTheShowing : {false, true}) {
        SCOPED_TRACE(tipCameWithTheShowing ? "the tip came with the showing" : "an earlier tip");
        setTip(20);
        // Five seconds make the tip an earlier one; without the advance it arrives together with
        // the showing below.
        if (!tipCameWithTheShowing) loop.advance(seconds(5));
        // What a Listen, or a tip of the conversation, does: the overlay shows the panel and
        // asks for the analysis a tenth of a second later.
        manager.showSmartPersistentPanel();
        // The analysis request is due a tenth of a second after the panel is shown.
        loop.advance(seconds(0.1));
        loop.runUntilIdle();
        // An earlier tip is cleared, while one that came with the showing stays.
        EXPECT_EQ(viewModel.currentTip.get().has_value(), tipCameWithTheShowing);
        EXPECT_TRUE(state.fields().isAnalyzingConversation);
        EXPECT_TRUE(state.fields().hasActiveConversation);
        EXPECT_TRUE(manager.isSmartPanelAnalyzing());
        viewModel.clearCurrentTip();
        loop.runUntilIdle();
    }
}

// Listening that stops (Done, a failed Listen, recognition that gave up, signing out) or pauses
// leaves nothing analysing, and the panel says neither that it analyses nor that it listens,
// whatever asks for it after: a tip showing the panel (the error tip of recognition that
// stopped), the store's idle summary, the listening line due half a second after Listen. Resume
// or the next Listen analyses again.
TEST_F(ConversationFlowTest, NothingIsAnalysedOnceListeningStopsOrPauses) {
    struct Case {
        const char* what;
        Duration listened;
        std::function<void()> stop;
        std::function<void()> goOn;
    };
    // Turns a notification channel into a closure that posts it. The channel is captured by
    // reference.
    const auto post = [this](const Channel<NoPayload>& channel) {
        return [this, &channel] { notifications.post(channel); };
    };
    const std::vector<Case> cases{
        {"Done", seconds(2), post(panel_notifications::microphoneRecordingStopped),
         post(panel_notifications::microphoneRecordingStarted)},
        {"a Listen that fails at once", seconds(0),
         post(panel_notifications::microphoneRecordingStopped),
         post(panel_notifications::microphoneRecordingStarted)},
        {"Pause", seconds(2), post(overlay_notifications::stopConversationAnalysis),
         post(overlay_notifications::listeningResumed)},
    };
    // Counts as analysing if either the state's flag or the manager's flag is set.
    const auto analysing = [this] {
        return state.fields().isAnalyzingConversation || manager.isSmartPanelAnalyzing();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        viewModel.clearCurrentTip();
        notifications.post(panel_notifications::microphoneRecordingStarted);
        manager.showSmartPersistentPanel();
        // Listens for the case's duration; zero stands for a Listen that fails at once.
        loop.advance(c.listened);
        c.stop();
        loop.advance(seconds(1));
        EXPECT_FALSE(analysing());
        EXPECT_TRUE(state.fields().conversationSummary.empty()) << "not listening";

        // After stopping, neither a tip showing the panel nor the store's idle summary may start
        // analysing again.
        setTip(20);
        manager.showSmartPersistentPanel();
        loop.advance(seconds(1));
        EXPECT_FALSE(analysing()) << "a tip showed the panel";
        storeSummary = "No recent conversation activity in the last 30 seconds";
        deliverFromStoreThread({action("a", "Share pricing examples")});
        EXPECT_FALSE(analysing()) << "the store's idle summary";

        // Resume or the next Listen, followed by showing the panel, does analyse again.
        c.goOn();
        manager.showSmartPersistentPanel();
        loop.advance(seconds(1));
        EXPECT_TRUE(analysing());
        // Stops recording so the next case starts from a stopped state.
        notifications.post(panel_notifications::microphoneRecordingStopped);
        loop.runUntilIdle();
    }

    // What the analyses found stays after Done.
    notifications.post(panel_notifications::microphoneRecordingStarted);
    // A batch delivered while recording is still active; its summary and action must survive the
    // stop.
    storeSummary = "• Buyer says the price is too high";
    deliverFromStoreThread({action("a", "Ask about their budget")});
    notifications.post(panel_notifications::microphoneRecordingStopped);
    loop.runUntilIdle();
    EXPECT_EQ(state.fields().conversationSummary,
              std::vector<std::string>{"Buyer says the price is too high"});
    EXPECT_EQ(state.fields().dynamicActions.size(), 1U);
}

TEST_F(ConversationFlowTest, ThePanelInstallsItsReceiverOnceAndItStopsWithThePanelState) {
    // A local subject stands in for the store's action stream, delivering on the loop.
    Subject<std::vector<ContextualAction>> storeActions(loop);
    int installs = 0;
    auto panel = std::make_unique<SmartPanelState>(
        SmartPanelState::Dependencies{loop,
                                      notifications,
                                      manager,
                                      viewModel,
                                      bindings,
                                      defaults,
                                      {.receiveContextualActions = [&](auto receiver) {
                                          ++installs;
                                          return storeActions.subscribe(std::move(receiver));
                                      }}});
    // Two appearances install the receiver once, so the counter stays at 1.
    panel->handlePanelAppear();
    panel->handlePanelAppear();
    ASSERT_EQ(installs, 1);

    // A batch sent through the subject reaches the panel on the loop, with its participant.
    storeActions.send({action("a", "Ask Finance for the budget owner")});
    loop.runUntilIdle();
    EXPECT_EQ(panel->fields().dynamicActions.size(), 1U);
    EXPECT_EQ(panel->fields().conversationParticipants, std::vector<std::string>{"Finance"});

    // After the panel state is destroyed, a second batch logs nothing, so the log still has one
    // receipt line.
    panel.reset();
    storeActions.send({action("b", "Define churn")});
    loop.runUntilIdle();
    EXPECT_EQ(log.count("Received 1 actions from context store"), 1U);
}

TEST_F(ConversationFlowTest, ABatchDeliveredAfterThePanelStateIsGoneIsDropped) {
    auto gone = std::make_unique<SmartPanelState>(SmartPanelState::Dependencies{
        loop, notifications, manager, viewModel, bindings, defaults, {.conversationSummary = [] {
            return std::string("x");
        }}});
    // The batch is handed over and the state is destroyed before the loop runs. Whatever was
    // queued finds no state, and nothing is logged.
    gone->receiveContextStoreActions({action("a", "Define churn")});
    gone.reset();
    loop.runUntilIdle();
    EXPECT_FALSE(log.contains("Received 1 actions from context store"));
}

}  // namespace
}  // namespace velko::test
