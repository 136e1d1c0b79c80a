/*
 * Exercises the overlay's root state: which presentation it shows (nothing, the smart panel or the
 * question panel), the mode the smart panel opens in, and the overlay window's frame and mouse
 * handling. It does this by posting what the toolbar, Listen and the hot keys post, and by
 * advancing the manual loop through fades and deferred steps. SmartPanelFixture supplies the loop,
 * the notification centre, the window manager, the defaults, the log capture and the helpers.
 * These helpers count posted notifications, build and post tips, and compute the frame under the
 * toolbar. Later groups check a panel that has ended, a user leaving the account, and a live call
 * whose analysis batches arrive through a Subject given to the root as its
 * receiveContextualActions service.
 */
#include <any>
#include <functional>
#include <map>

#include "platform/Json.h"

#include "ActionFakes.h"
#include "SmartPanelFixture.h"
#include "support/AccountEvents.h"

using namespace std::chrono_literals;

namespace velko::test {
namespace {

using Presentation = OverlayRootState::Presentation;

class OverlayRootStateTest : public SmartPanelFixture {
protected:
    // Every test in this fixture starts with the root and the smart panel's view both appeared, so
    // the first post already reaches them.
    OverlayRootStateTest() {
        root.appear();
        root.smartPanel().handlePanelAppear();
    }

    // One second is longer than the fades these tests time: 200 ms for the question panel and 300
    // ms for the hide.
    void settle() { loop.advance(1s); }
    void listen() {
        // The "microphone" source opens the panel in full analysis mode, as the Listen button
        // does.
        notifications.post(panel_notifications::showSmartPanel, {"microphone"});
        settle();
    }
    // Id and text are both the title, so two actions built from one title compare equal. This lets
    // the expected lists below be built afresh and compared whole.
    static ContextualAction action(std::string title) {
        ContextualAction made;
        made.id = title;
        made.text = std::move(title);
        return made;
    }

    // Built with only the four shared dependencies. Tests that need a resolver, a context store or
    // other services build a root of their own.
    OverlayRootState root{{loop, notifications, manager, defaults}};
};

TEST_F(OverlayRootStateTest, StartsWithEveryPanelHiddenAndTheWelcomeCardAsTheSettingSays) {
    const auto& f = root.fields();
    EXPECT_EQ(root.presentation(), Presentation::nothing);
    EXPECT_FALSE(f.showSmartPanel || f.showActionResponsePanel || f.showSpotlightSearch);
    EXPECT_EQ(f.smartPanelOpacity + f.actionResponseOpacity + f.spotlightOpacity, 0);
    EXPECT_EQ(root.smartPanel().fields().currentStage, ConversationStage::discovery);
    EXPECT_FALSE(f.showWelcomeMessageView) << "the setting is not registered here";

    // The welcome setting is read when a root is built, so a second root is constructed after the
    // key is stored.
    defaults.set("ShowWelcomeMessage", true);
    OverlayRootState welcoming{{loop, notifications, manager, defaults}};
    EXPECT_TRUE(welcoming.fields().showWelcomeMessageView);
}

// Tips whose source names Ask AI, Web Search or Smart Mode, alone or with an Error or Enhanced
// suffix, open the lightweight mode and start no analysis. The match is case-sensitive, so "ask
// ai" opens the full mode, as do the other sources and a missing one.
TEST_F(OverlayRootStateTest, ATipOpensThePanelInTheModeOfItsSource) {
    struct Case {
        std::optional<std::string> source;
        bool lightweight;
    };
    // clang-format off
    const Case cases[] = {
        {"Ask AI",              true},
        {"Ask AI Error",        true},
        {"Web Search",          true},
        {"Web Search Error",    true},
        {"Smart Mode",          true},
        {"Smart Mode Enhanced", true},
        {"ask ai",              false},
        {"Context Analysis",    false},
        {"Stage Coach",         false},
        {std::nullopt,          false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.value_or("no source"));
        // The posted list is cleared each round, so the counts see only this case's notifications.
        posted.clear();
        postTip(tip("a tip", c.source));
        settle();
        EXPECT_EQ(root.presentation(), Presentation::smartPanel);
        EXPECT_EQ(root.fields().isAskAIMode, c.lightweight);
        EXPECT_EQ(count("StartConversationAnalysis"), c.lightweight ? 0U : 1U);
        // The view model keeps the tip's source exactly as it arrived, nullopt included.
        EXPECT_EQ(root.viewModel().currentTip.get()->source, c.source) << "and the model shows it";
    }
    // The tip without a source opened the full mode and was logged with its source as unknown.
    EXPECT_TRUE(log.contains(
        "🎯 [LISTEN] Tip from Listen mode (source: unknown) - using full analysis mode"));
}

TEST_F(OverlayRootStateTest, ShowSmartPanelChoosesTheModeFromItsSource) {
    // "spotlight" opens the lightweight mode, marks the smart panel active and makes the overlay
    // take mouse events.
    notifications.post(panel_notifications::showSmartPanel, {"spotlight"});
    settle();
    EXPECT_TRUE(root.fields().isAskAIMode);
    EXPECT_TRUE(manager.isSmartPanelActive());
    EXPECT_FALSE(manager.overlayWindow()->ignoresMouseEvents());

    // A request with no source gets the full mode. With no content yet, the window is 580 wide at
    // the 140-point minimum, and one analysis is started.
    notifications.post(panel_notifications::showSmartPanel, {});
    settle();
    EXPECT_FALSE(root.fields().isAskAIMode) << "no object: the full analysis mode";
    EXPECT_EQ(overlayFrame(), underTheToolbar(580, 140)) << "as tall as the panel's content";
    EXPECT_EQ(count("StartConversationAnalysis"), 1U);

    // An unknown source is only logged: it starts no analysis and does not change the mode.
    notifications.post(panel_notifications::showSmartPanel, {"keyboard"});
    settle();
    EXPECT_TRUE(log.contains("Smart Panel requested from: keyboard"));
    EXPECT_EQ(count("StartConversationAnalysis"), 1U) << "an unknown source changes nothing";
}

TEST_F(OverlayRootStateTest, ListensRecordingStartReachesThePanelBeforeThePanelIsOnScreen) {
    // What Listen posts, in one go: the panel is asked for, and the recording has started before
    // the panel's view could come on screen.
    notifications.post(panel_notifications::showSmartPanel, {"microphone"});
    notifications.post(panel_notifications::microphoneRecordingStarted);
    settle();
    // Half a second more lets the deferred work of both posts run. The listening line in the
    // summary shows the recording start reached the panel and was not lost.
    loop.advance(seconds(0.5));
    EXPECT_TRUE(log.contains("Microphone started - initiating conversation flow"));
    EXPECT_EQ(root.smartPanel().fields().conversationSummary,
              std::vector<std::string>{"Listening for conversation..."});
}

// From the click on Listen on, the window is as tall as what the panel shows: never the 140
// points it is shown at, with the panel's rows squeezed into them until the first analysis.
TEST_F(OverlayRootStateTest, FromListenOnTheWindowIsAsTallAsThePanelsContent) {
    notifications.post(panel_notifications::showSmartPanel, {"microphone"});
    notifications.post(panel_notifications::microphoneRecordingStarted);
    // The height the window should have: the content's height plus the panel's chrome, held
    // between 140 and 500 points.
    const auto fitted = [this] {
        return std::clamp(root.smartPanel().calculateContentHeight() + SmartPanelState::chrome,
                          140.0, 500.0);
    };
    // The steps add up to 4.6 s, checking right at the post, through the first second and well
    // after it, each time within 5 points of the fitted height.
    for (const auto step : {0ms, 100ms, 100ms, 300ms, 100ms, 1000ms, 3000ms}) {
        loop.advance(step);
        // The clock's count is traced so that a failing step can be told apart from the others.
        SCOPED_TRACE(std::to_string(loop.clock().now().time_since_epoch().count()));
        EXPECT_EQ(overlayFrame().size.width, 580);
        EXPECT_NEAR(overlayFrame().size.height, fitted(), 5);
    }
    // The listening line came in meanwhile, and the window grew with it.
    EXPECT_EQ(root.smartPanel().fields().conversationSummary,
              std::vector<std::string>{"Listening for conversation..."});
    // By the end the frame must match exactly: 580 wide, as tall as the content, and placed under
    // the toolbar.
    EXPECT_EQ(overlayFrame(), underTheToolbar(580, fitted()));
}

TEST_F(OverlayRootStateTest, ContextualActionsBecomeThePanelsActionsAndEachATip) {
    // Each action in the batch becomes its own tip and each tip starts an analysis, so three
    // actions give three tips and three starts. The last action, "Third", is the tip left showing.
    notifications.post(contextualActionsUpdate,
                       {{action("First"), action("Second"), action("Third")}});
    settle();
    EXPECT_EQ(count("DisplaySmartPanelTip"), 3U);
    EXPECT_EQ(count("StartConversationAnalysis"), 3U);
    const auto shown = root.viewModel().currentTip.get();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, "Third");
    EXPECT_EQ(shown->source, "Context Analysis");
    EXPECT_EQ(shown->confidence, 0.8F);
    // They are also the panel's actions, in their order, until a typed question's answer.
    const std::vector<ContextualAction> expected{action("First"), action("Second"),
                                                 action("Third")};
    EXPECT_EQ(root.fields().dynamicActions, expected);
    EXPECT_EQ(root.smartPanel().fields().dynamicActions, expected);

    // Opening in spotlight mode clears the dynamic actions on both the root and the smart panel,
    // which the comment above calls a typed question's answer.
    notifications.post(panel_notifications::showSmartPanel, {"spotlight"});
    settle();
    EXPECT_TRUE(root.fields().dynamicActions.empty());
    EXPECT_TRUE(root.smartPanel().fields().dynamicActions.empty());
}

TEST_F(OverlayRootStateTest, ATipOfTheWindowManagerReachesTheSmartPanelAsAListenTip) {
    // A tip shown through the window manager takes the Listen path: it posts one panel tip in full
    // mode and becomes the current tip.
    manager.displayTip(tip("Microphone unavailable"));
    settle();
    EXPECT_EQ(count("DisplaySmartPanelTip"), 1U);
    EXPECT_FALSE(root.fields().isAskAIMode);
    EXPECT_EQ(root.viewModel().currentTip.get()->text, "Microphone unavailable");
}

TEST_F(OverlayRootStateTest, TheResponsePanelWidensTheWindowAndClosingItGivesThePanelItsSizeBack) {
    listen();
    // The action is selected before the response panel is shown. The window then widens to 950 x
    // 500, and both changes are logged.
    root.setSelectedAction(action("Ask about budget"));
    root.setShowActionResponse(true);
    settle();
    EXPECT_EQ(overlayFrame(), underTheToolbar(950, 500));
    EXPECT_TRUE(log.contains("🎯 [WINDOW] showActionResponsePanel changed from false to true"));
    EXPECT_TRUE(
        log.contains("🎯 [MAIN VIEW] selectedActionForResponse changed to: Ask about budget"));

    // Showing it again while it is already shown is no change: there is no second log line and no
    // second widening.
    root.setShowActionResponse(true);
    settle();
    EXPECT_EQ(log.count("showActionResponsePanel changed"), 1U) << "no second expansion";

    // Closing posts the return to single mode once and gives the window back its 580 x 140 size.
    root.setShowActionResponse(false);
    settle();
    EXPECT_EQ(count("SmartPanelReturnToSingleMode"), 1U);
    EXPECT_EQ(overlayFrame(), underTheToolbar(580, 140)) << "not left at 950 x 500";
}

TEST_F(OverlayRootStateTest, ListeningAgainClosesTheResponsePanelAndReturnsToOnePanel) {
    listen();
    root.setSelectedAction(action("A"));
    root.setShowActionResponse(true);
    settle();
    // Listen while the response panel is open closes that panel and posts the return to single
    // mode once.
    listen();
    EXPECT_FALSE(root.fields().showActionResponsePanel);
    EXPECT_EQ(count("SmartPanelReturnToSingleMode"), 1U);
}

TEST_F(OverlayRootStateTest, AQuestionRequestRemovesTheWholeRowAndSizesTheWindowForItself) {
    listen();
    root.setSelectedAction(action("A"));
    root.setShowActionResponse(true);
    settle();
    // Passing true opens the question panel in smart mode. It covers the whole row without posting
    // a return to single mode, and the window fits the 720 x 50 field.
    notifications.post(overlay_notifications::showSpotlightSearch, {true});
    settle();
    EXPECT_EQ(root.presentation(), Presentation::questionPanel);
    EXPECT_TRUE(root.fields().spotlightSmartMode);
    EXPECT_EQ(count("SmartPanelReturnToSingleMode"), 0U);
    EXPECT_EQ(overlayFrame(), underTheToolbar(720, 50));
    EXPECT_TRUE(manager.isSpotlightSearchActive());

    // Closing it (Escape and a second Ask AI post the hide) brings back the row it covered, at
    // its size, after the fade.
    notifications.post(panel_notifications::hideSpotlightSearch);
    // The hide has a 200 ms fade. At 199 ms the question panel is still presented; at 200 ms the
    // covered row is back, the response panel still open and the window 950 x 500 again.
    loop.advance(199ms);
    EXPECT_EQ(root.presentation(), Presentation::questionPanel);
    loop.advance(1ms);
    EXPECT_EQ(root.presentation(), Presentation::smartPanel);
    EXPECT_TRUE(root.fields().showActionResponsePanel);
    EXPECT_EQ(root.fields().smartPanelOpacity, 1);
    EXPECT_EQ(overlayFrame(), underTheToolbar(950, 500));
    EXPECT_FALSE(manager.isSpotlightSearchActive());
    EXPECT_TRUE(manager.isSmartPanelActive());
    EXPECT_FALSE(manager.overlayWindow()->ignoresMouseEvents());
}

TEST_F(OverlayRootStateTest, ASecondAskAIClosesTheQuestionPanelAndListenReplacesIt) {
    // ASSERT_EQ inside a lambda returns only from the lambda, so a failed opening is reported
    // while the test goes on.
    const auto openQuestionPanel = [&] {
        notifications.post(overlay_notifications::showSpotlightSearch, {});
        settle();
        ASSERT_EQ(root.presentation(), Presentation::questionPanel);
    };
    // Over nothing: closing leaves nothing, and the overlay stops taking clicks again.
    openQuestionPanel();
    // A second Ask AI while the question panel is open closes it.
    notifications.post(overlay_notifications::showSpotlightSearch, {});
    settle();
    EXPECT_EQ(root.presentation(), Presentation::nothing);
    EXPECT_TRUE(manager.overlayWindow()->ignoresMouseEvents());

    // Over the panel grown by its actions: the second click brings it back, the window at the
    // panel's size again.
    listen();
    notifications.post(contextualActionsUpdate, {{action("First"), action("Second")}});
    settle();
    const auto& panel = root.smartPanel().fields();
    // The two actions grew the panel past its 140-point minimum, so the restored frame below shows
    // that the grown size came back.
    ASSERT_GT(panel.panelHeight, 140);
    openQuestionPanel();
    notifications.post(overlay_notifications::showSpotlightSearch, {});
    settle();
    EXPECT_EQ(root.presentation(), Presentation::smartPanel);
    EXPECT_EQ(overlayFrame(), underTheToolbar(panel.panelWidth, panel.panelHeight));
    EXPECT_EQ(panel.dynamicActions.size(), 2U);

    // Listen while it is open: the listening panel takes its place at once.
    openQuestionPanel();
    // The frame keeps the height the panel had, and that height is again the content-fitted value.
    listen();
    EXPECT_EQ(root.presentation(), Presentation::smartPanel);
    EXPECT_FALSE(root.fields().isAskAIMode);
    EXPECT_EQ(overlayFrame(), underTheToolbar(580, panel.panelHeight));
    EXPECT_EQ(panel.panelHeight,
              std::clamp(root.smartPanel().calculateContentHeight() + SmartPanelState::chrome,
                         140.0, 500.0));
    EXPECT_FALSE(manager.isSpotlightSearchActive());
    notifications.post(panel_notifications::hideSpotlightSearch);  // a late Escape changes nothing
    settle();
    EXPECT_EQ(root.presentation(), Presentation::smartPanel);
}

// Sizes 0, 1 and 2 map to 0.8, 1.0 and 1.2. Anything else gives 1.0.
TEST_F(OverlayRootStateTest, TheTipScaleFollowsTheStoredSizeNumber) {
    // clang-format off
    const struct { UserDefaults::Json stored; double scale; } cases[] = {
        {0, 0.8}, {1, 1.0}, {2, 1.2},
        {nullptr, 1.0},                   // none stored: medium
        {"large", 1.0}, {7, 1.0},         // nothing the settings write: medium
    };
    // clang-format on
    for (const auto& c : cases) {
        // Each case overwrites the same key, and tipScale() follows it, so the scale is read from
        // the stored value on each call.
        SCOPED_TRACE(c.stored.dump());
        defaults.set("TipSize", c.stored);
        EXPECT_DOUBLE_EQ(root.tipScale(), c.scale);
    }
}

// The hide has a 300 ms fade. The opacity drops to 0 and clicks pass through at once, but the
// presentation ends only at 300 ms. The response panel's flag and the wide frame stay, and no
// return to single mode is posted.
TEST_F(OverlayRootStateTest, HidingFadesThePanelOutAndLeavesTheResponsePanelsFlag) {
    listen();
    root.setSelectedAction(action("A"));
    root.setShowActionResponse(true);
    settle();
    notifications.post(panel_notifications::hideSmartPanel);
    loop.advance(299ms);
    EXPECT_EQ(root.presentation(), Presentation::smartPanel);
    EXPECT_EQ(root.fields().smartPanelOpacity, 0);
    EXPECT_TRUE(manager.overlayWindow()->ignoresMouseEvents());
    loop.advance(1ms);
    EXPECT_EQ(root.presentation(), Presentation::nothing);
    EXPECT_TRUE(root.fields().showActionResponsePanel);
    EXPECT_EQ(count("SmartPanelReturnToSingleMode"), 0U);
    EXPECT_EQ(overlayFrame(), underTheToolbar(950, 500));
}

TEST_F(OverlayRootStateTest, PauseClosesThePanelAndStopsItsAnalysis) {
    listen();
    // The analysing flag is set by hand so the test can show that the pause clears it.
    root.smartPanel().update([](auto& f) { f.isAnalyzingConversation = true; });
    // Pause logs the stop, hides the panel, posts one stop-analysing notification, clears the flag
    // and leaves the smart panel inactive.
    notifications.post(overlay_notifications::stopConversationAnalysis);
    settle();
    EXPECT_TRUE(log.contains("🔇 [SMART PANEL] Stopping conversation analysis"));
    EXPECT_EQ(root.presentation(), Presentation::nothing);
    EXPECT_EQ(count("SmartPanelStopAnalyzing"), 1U);
    EXPECT_FALSE(root.smartPanel().fields().isAnalyzingConversation);
    EXPECT_FALSE(manager.isSmartPanelActive());
}

// The dismissal's fade runs 300 ms from its post. The panel asked for at 100 ms is presented at
// 200 ms, but it is switched off when that fade ends at 300 ms.
TEST_F(OverlayRootStateTest, ADismissalWithinItsFadeSwitchesALaterPanelOffAgain) {
    notifications.post(overlay_notifications::dismissCurrentTip);
    loop.advance(100ms);
    notifications.post(panel_notifications::showSmartPanel, {});
    loop.advance(100ms);
    EXPECT_EQ(root.presentation(), Presentation::smartPanel);
    loop.advance(100ms);
    EXPECT_EQ(root.presentation(), Presentation::nothing);
}

TEST_F(OverlayRootStateTest, AppearingAgainStillHandlesEachNotificationOnce) {
    // Two more appear() calls add no second handling: one post gives one log line and one
    // analysis.
    root.appear();
    root.appear();
    notifications.post(panel_notifications::showSmartPanel, {});
    settle();
    EXPECT_EQ(log.count("Smart Panel requested (no source specified)"), 1U);
    EXPECT_EQ(count("StartConversationAnalysis"), 1U);
}

TEST_F(OverlayRootStateTest, AnAnswersParticipantsAndTopicsGrowThePanelBesideTheResponsePanel) {
    // This root is wired to a scripted resolver and to context retrieval over the fake memory,
    // both running on a task pool.
    TaskPool pool;
    FakeActionContext memory{loop.clock()};
    ActionContextRetrieval retrieval{loop, pool, memory};
    ScriptedResolver resolver{loop, pool};
    OverlayRootState answering{{loop,
                                notifications,
                                manager,
                                defaults,
                                nullptr,
                                {.actionResolver = &resolver, .actionContext = &retrieval}}};
    answering.appear();
    answering.smartPanel().handlePanelAppear();
    notifications.post(panel_notifications::showSmartPanel, {"microphone"});
    settle();
    const double before = answering.smartPanel().fields().panelHeight;

    // The resolver's context names two participants and two topics, each pointing at stored
    // segments, with three segments in all.
    resolver.context.relevantSegments = memory.stored;
    resolver.context.contextSummary.totalSegments = 3;
    resolver.context.participantContributions = {{"Ann", {memory.stored[0]}},
                                                 {"Bob", {memory.stored[1]}}};
    resolver.context.topicDiscussions = {{"budget", {memory.stored[0]}},
                                         {"timeline", {memory.stored[2]}}};
    // Routing the action asks the resolver. Ten seconds on the manual clock let the answer and the
    // panel updates it causes finish.
    answering.routeActionExecution(action("Ask about budget"));
    loop.advance(10s);

    const auto& f = answering.smartPanel().fields();
    // The answer's context brings two phases into the panel, which grows to its fitted content
    // height within 140 to 500 points.
    ASSERT_EQ(f.conversationPhases.size(), 2U);
    EXPECT_GT(f.panelHeight, before);
    EXPECT_DOUBLE_EQ(f.panelHeight, std::clamp(answering.smartPanel().calculateContentHeight() +
                                                   SmartPanelState::chrome,
                                               140.0, 500.0));
}

}  // namespace
}  // namespace velko::test

namespace velko::test {
namespace {

// A panel's window ends before its view goes (at the shut-down the application's parts, its window
// manager among them, go first, and Qt deletes the view later): from the end on, the smart panel
// reaches none of its owners, neither for what was posted before the end (the recording's stop
// that the shut-down posts), nor a batch the context store handed on, nor a later appearance.
TEST_F(SmartPanelFixture, AnEndedPanelReachesItsOwnersNoMore) {
    // Batches sent here reach the panel only through the receiveContextualActions service the root
    // is given.
    Subject<std::vector<ContextualAction>> storeActions(loop);
    // This test has its own window manager, so it can be destroyed right after the end while the
    // panel's state lives on.
    auto windows = std::make_unique<OverlayWindowManager>(
        OverlayWindowManager::Dependencies{loop, notifications, defaults, errors, panels});
    OverlayRootState ended{{loop, notifications, *windows, defaults, nullptr,
                            SmartPanelServices{.receiveContextualActions = [&](auto receiver) {
                                return storeActions.subscribe(std::move(receiver));
                            }}}};
    ended.appear();
    ended.smartPanel().handlePanelAppear();
    notifications.post(panel_notifications::microphoneRecordingStarted);
    loop.advance(1s);
    // Before the end, the recording start did reach the panel.
    ASSERT_TRUE(ended.smartPanel().fields().isAnalyzingConversation);
    ContextualAction handedOn;
    handedOn.id = handedOn.text = "Ask about their budget";
    // The action is handed on before the end. The recording stop and the pause are then posted,
    // but they only run once the loop advances after the end.
    ended.smartPanel().receiveContextStoreActions({handedOn});
    notifications.post(panel_notifications::microphoneRecordingStopped);
    notifications.post(overlay_notifications::stopConversationAnalysis);

    ended.end();
    // end() is called before the window manager goes, the order the comment above describes.
    windows.reset();
    storeActions.send({handedOn});
    // Every post here, as well as the later appearance, recording start and memory outage, must
    // leave the panel's fields as they were at the end.
    for (const auto* channel : {&overlay_notifications::startConversationAnalysis,
                                &overlay_notifications::smartPanelReturnToSingleMode,
                                &overlay_notifications::smartPanelStopAnalyzing,
                                &overlay_notifications::listeningResumed}) {
        notifications.post(*channel);
    }
    loop.advance(5s);
    ended.smartPanel().handlePanelAppear();
    notifications.post(panel_notifications::microphoneRecordingStarted);
    notifications.post(ServiceNotifications::serviceUnavailable, Service::conversationMemory);
    loop.advance(5s);

    const auto& f = ended.smartPanel().fields();
    EXPECT_TRUE(f.isAnalyzingConversation) << "the stop came after the end";
    // Neither the action handed on before the end nor the batch sent after it shows on the panel,
    // and nothing about store actions is logged.
    EXPECT_TRUE(f.dynamicActions.empty());
    // The memory outage is not observed after the end, so the offline flag stays false.
    EXPECT_FALSE(f.memoryOffline);
    EXPECT_FALSE(log.contains("actions from context store"));
}

// When the user leaves the account, nothing of their call stays on the panels the next user
// opens: the smart panel hides, and the transcript page closes and drops its copy.
TEST_F(SmartPanelFixture, LeavingTheAccountClosesTheTranscriptPageAndHidesThePanel) {
    // The transcript service returns this vector, so clearing it below is what the page would see
    // if it read the transcript again.
    std::vector<SpeakerTranscriptSegment> heard{
        {"our walk-away price is ninety thousand", Speaker::local(), loop.clock().wallNow(), 0.9F}};
    OverlayRootState root{{loop, notifications, manager, defaults, nullptr,
                           SmartPanelServices{.transcript = [&] { return heard; }}}};
    root.appear();
    // Each of the three account-ending reasons runs the same round, with the panel and the
    // transcript page opened afresh each time.
    for (const char* leaving : {"UserDidSignOut", "SessionExpired", "AccountWasDeleted"}) {
        SCOPED_TRACE(leaving);
        notifications.post(panel_notifications::showSmartPanel, {"microphone"});
        root.transcriptPage().toggle();
        loop.advance(1s);
        ASSERT_TRUE(root.fields().showSmartPanel);
        // The opened page holds its own copy of the one segment.
        ASSERT_EQ(root.transcriptPage().transcriptSegments().size(), 1U);

        heard.clear();  // the speech manager forgot the call too
        postAccountEnded(notifications, leaving);
        loop.advance(1s);
        EXPECT_FALSE(root.transcriptPage().showTranscript().get());
        EXPECT_TRUE(root.transcriptPage().transcriptSegments().empty());
        EXPECT_FALSE(root.fields().showSmartPanel);
        // Refilled so the next reason's round again starts with one segment to show.
        heard = {{"our walk-away price is ninety thousand", Speaker::local(),
                  loop.clock().wallNow(), 0.9F}};
    }
}

}  // namespace
}  // namespace velko::test

namespace velko::test {
namespace {

// A call under way, as the toolbar and the analysis cycle drive the panel: Listen's
// notifications, then each analysis's actions with the model's summary.
class LiveCallPanelTest : public SmartPanelFixture {
protected:
    // Opens the panel from Listen, starts the recording and asks again with no source, so the
    // panel is in full mode. It then sends the first analysis, whose summary and three actions
    // every test here compares against.
    LiveCallPanelTest() {
        root.appear();
        root.smartPanel().handlePanelAppear();
        notifications.post(panel_notifications::showSmartPanel, {"microphone"});
        notifications.post(panel_notifications::microphoneRecordingStarted);
        notifications.post(panel_notifications::showSmartPanel, {});
        loop.advance(1s);
        analysis("• Buyer says the price is too high",
                 {action("Ask about their budget"), action("Offer a pilot"),
                  action("Share a customer story")});
    }

    // Id and text are both the text, so actions built from equal texts compare equal.
    static ContextualAction action(std::string text) {
        ContextualAction made;
        made.id = text;
        made.text = std::move(text);
        return made;
    }
    // The summary is stored before the batch is sent, so the summary service returns the new text
    // whenever it is read after the batch.
    void analysis(std::string summary, std::vector<ContextualAction> actions) {
        summaryText = std::move(summary);
        batches.send(std::move(actions));
        loop.advance(1s);
    }
    // Ask AI on the toolbar, then the question panel closing as it posts it: with the answer to
    // a typed question, or by Escape.
    void askAI(bool answered) {
        notifications.post(overlay_notifications::showSpotlightSearch, {});
        loop.advance(1s);
        notifications.post(panel_notifications::hideSpotlightSearch);
        if (!answered) {
            loop.advance(1s);
            return;
        }
        // For the answered path, the panel is asked for with "spotlight" 100 ms into the question
        // panel's 200 ms fade, and then an Ask AI tip arrives.
        loop.advance(100ms);
        notifications.post(panel_notifications::showSmartPanel, {"spotlight"});
        loop.advance(100ms);
        postTip(tip("The screen shows the pricing sheet", "Ask AI"));
        loop.advance(1s);
    }
    // ⌘R: what the hot key posts.
    void dismissAll() {
        notifications.post(overlay_notifications::dismissCurrentTip);
        notifications.post(panel_notifications::hideSmartPanel);
        notifications.post(panel_notifications::hideSpotlightSearch);
        loop.advance(1s);
    }
    // ⌘/: what the hot key does, hiding or showing the panels.
    void toggleVisibility() {
        // The direction depends on whether the overlay is hidden on purpose, so a second call
        // undoes the first.
        if (manager.isHiddenOnPurpose()) {
            manager.showOverlay();
        } else {
            manager.hideAllWindows();
            notifications.post(overlay_notifications::dismissCurrentTip);
        }
        loop.advance(1s);
    }

    // Pause and Resume on the toolbar: what each posts.
    void pause() {
        notifications.post(overlay_notifications::stopConversationAnalysis);
        loop.advance(1s);
    }
    void resume() {
        notifications.post(overlay_notifications::listeningResumed);
        loop.advance(1s);
    }

    // Shown means presented, fully opaque and not hidden on purpose. A fading panel or a hidden
    // overlay does not count as shown.
    bool panelShown() const {
        return root.presentation() == Presentation::smartPanel &&
               root.fields().smartPanelOpacity == 1 && !manager.isHiddenOnPurpose();
    }
    // The summary lines the panel shows: none over an answer or with the summary hidden.
    std::vector<std::string> shownSummary() {
        const auto& f = root.smartPanel().fields();
        if (!panelShown() || root.fields().isAskAIMode || !f.showSummary) return {};
        return f.conversationSummary;
    }
    // Actions count only while the panel is shown.
    std::size_t shownActions() {
        return panelShown() ? root.smartPanel().fields().dynamicActions.size() : 0;
    }

    using Presentation = OverlayRootState::Presentation;
    std::string summaryText;
    Subject<std::vector<ContextualAction>> batches{loop};
    // The root reads the summary and the batches from this fixture's fields through its services.
    OverlayRootState root{{loop, notifications, manager, defaults, nullptr,
                           SmartPanelServices{
                               .conversationSummary = [this] { return summaryText; },
                               .receiveContextualActions =
                                   [this](SmartPanelServices::ActionsReceiver receiver) {
                                       return batches.subscribe(std::move(receiver));
                                   },
                           }}};
};

// An Ask AI answer during a call leaves the call's actions beside it, and every way back
// (Ask AI again and Escape, Hide/Show Summary, the model's next summary) shows the live
// summary and actions again.
TEST_F(LiveCallPanelTest, AskAIDuringACallNeverEmptiesTheLiveInsights) {
    const Lines live{"Buyer says the price is too high"};
    struct Case {
        const char* what;
        std::function<void()> after;
        bool answerView;
        Lines summary;
    };
    const std::vector<Case> cases{
        {"the answer shown", [] {}, true, {}},
        {"Ask AI again, then Escape", [&] { askAI(false); }, false, live},
        {"Hide/Show Summary over the answer", [&] { root.toggleSummary(); }, false, live},
        {"the model's summary changes under the answer",
         [&] {
             analysis("• Finance has to approve the budget",
                      {action("Ask who signs"), action("Offer a pilot"), action("Share a story")});
         },
         false, Lines{"Finance has to approve the budget"}},
    };
    // Each case first answers a question over the live call and checks that the answer view is on,
    // then applies its step.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        askAI(true);
        ASSERT_TRUE(panelShown());
        ASSERT_TRUE(root.fields().isAskAIMode);
        c.after();
        EXPECT_TRUE(panelShown());
        // Only the first case stays in the answer view. Every other step returns to the live view
        // with the live or new summary shown.
        EXPECT_EQ(root.fields().isAskAIMode, c.answerView);
        EXPECT_EQ(shownSummary(), c.summary);
        EXPECT_EQ(shownActions(), 3U) << "the call's actions stay";
        // Leave the panel as the next case expects it.
        askAI(false);
        root.smartPanel().update([](SmartPanelFields& f) { f.showSummary = true; });
    }
}

// ⌘R puts the call's panel away; the call's next analysis, ⌘R again or the panels shown again
// with ⌘/ bring it back with what it showed. Without a call nothing brings it back.
TEST_F(LiveCallPanelTest, ThePanelPutAwayDuringACallComesBack) {
    const std::vector<std::string> live{"Buyer says the price is too high"};
    struct Case {
        const char* what;
        std::function<void()> putAway;
        std::function<void()> bringBack;
        bool shown;
    };
    // The last two cases expect no return. Without new speech nothing brings the panel back, and
    // once the recording has stopped (Done) a second ⌘R brings nothing back either.
    const std::vector<Case> cases{
        {"⌘R, then new speech", [&] { dismissAll(); },
         [&] {
             analysis("• Buyer says the price is too high",
                      {action("Ask about their budget"), action("Offer a pilot"),
                       action("Share a customer story")});
         },
         true},
        {"⌘R twice", [&] { dismissAll(); }, [&] { dismissAll(); }, true},
        {"⌘R, then ⌘/ twice", [&] { dismissAll(); },
         [&] {
             toggleVisibility();
             toggleVisibility();
         },
         true},
        {"⌘/ twice", [&] { toggleVisibility(); }, [&] { toggleVisibility(); }, true},
        {"⌘R and nothing else", [&] { dismissAll(); }, [&] { loop.advance(30s); }, false},
        {"⌘R after Done, then ⌘R",
         [&] {
             notifications.post(panel_notifications::microphoneRecordingStopped);
             dismissAll();
         },
         [&] { dismissAll(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that left the panel away gets a fresh analysis first, so every case starts from a
        // shown panel.
        if (!panelShown()) analysis(live.front(), {action("A"), action("B"), action("C")});
        ASSERT_TRUE(panelShown());
        c.putAway();
        EXPECT_FALSE(panelShown());
        c.bringBack();
        EXPECT_EQ(panelShown(), c.shown);
        if (!c.shown) continue;
        EXPECT_EQ(shownSummary(), live);
        EXPECT_EQ(shownActions(), 3U);
        loop.advance(10s);
        EXPECT_TRUE(panelShown()) << "no hide of the putting away is left to run";
    }
}

// Pause puts the call's panel away; Resume shows it as it was, and the call is live again: an
// Ask AI answer keeps its actions beside it and a panel put away with ⌘R comes back, as before
// the pause. Pause and Resume within one turn leave the panel shown.
TEST_F(LiveCallPanelTest, ResumeAfterPauseShowsTheLiveCallAgain) {
    const std::vector<std::string> live{"Buyer says the price is too high"};
    struct Case {
        const char* what;
        std::function<void()> pauseAndResume;
    };
    const std::vector<Case> cases{
        {"Pause, then Resume",
         [&] {
             pause();
             EXPECT_FALSE(panelShown());
             resume();
         }},
        {"Pause and Resume in one turn",
         [&] {
             // Both posts run in the same loop turn, so the resume comes before any fade of the
             // pause.
             notifications.post(overlay_notifications::stopConversationAnalysis);
             notifications.post(overlay_notifications::listeningResumed);
             loop.advance(1s);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.pauseAndResume();
        EXPECT_TRUE(panelShown());
        EXPECT_TRUE(manager.isSmartPanelActive());
        EXPECT_FALSE(root.fields().isAskAIMode);
        EXPECT_EQ(shownSummary(), live);
        EXPECT_EQ(shownActions(), 3U);

        // Once resumed the call is live again: an answer keeps the call's actions beside it, and
        // the summary returns after Escape.
        askAI(true);
        EXPECT_EQ(shownActions(), 3U) << "an answer during the call keeps the call's actions";
        askAI(false);
        EXPECT_EQ(shownSummary(), live);

        // The first ⌘R puts the panel away and the second brings it back, as during the call
        // before the pause.
        dismissAll();
        ASSERT_FALSE(panelShown());
        dismissAll();
        EXPECT_TRUE(panelShown()) << "⌘R twice brings the call's panel back";
        EXPECT_EQ(shownActions(), 3U);
    }
    // Paused again, the call is not live: ⌘R twice brings nothing back.
    pause();
    dismissAll();
    dismissAll();
    EXPECT_FALSE(panelShown());
}

}  // namespace
}  // namespace velko::test
