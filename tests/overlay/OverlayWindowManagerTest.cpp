/*
 * Exercises OverlayWindowManager against fake panels, a hand-driven main loop, a notification
 * center, a settings store in a fresh temporary folder and an error manager, all owned by one
 * fixture. Much of the manager's work lands a turn later or only after a fade, so tests run the
 * loop or advance its clock before they check frames, alpha, raise order, visibility or reports.
 * Every placement number comes from the fakes' 1440 by 900 screen. Panels are centred across it,
 * and the overlay's panels keep their top edge at y 792 (632 + 160) as they change size.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/Json.h"

#include "OverlayFakes.h"
#include "overlay/OverlayNotifications.h"
#include "overlay/OverlayWindowManager.h"
#include "platform/ManualMainLoop.h"
#include "speech/SpeechManagerFixture.h"
#include "support/AccountEvents.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;

namespace velko::test {
namespace {

namespace fs = std::filesystem;

class OverlayWindowManagerTest : public ::testing::Test {
protected:
    // The manager goes first so nothing it schedules can touch the store or the loop afterwards.
    // The flush must come before remove_all, or a pending save could land in a folder that is
    // being deleted.
    ~OverlayWindowManagerTest() override {
        manager.reset();
        defaults.flush();  // the store saves on its own thread
        fs::remove_all(folder);
    }

    static fs::path makeFolder() {
        // mkdtemp rewrites the trailing XXXXXX in the buffer and creates a unique directory, which
        // is why the pattern lives in a mutable string; each test thus gets a settings file of its
        // own.
        std::string pattern = (fs::temp_directory_path() / "velko-overlay-XXXXXX").string();
        return ::mkdtemp(pattern.data());
    }

    // Returns the newest panel of that kind. Earlier ones stay reachable through references
    // already taken, which the welcome-replacement test relies on to check the card it replaced.
    FakePanel& panel(PanelKind kind) { return panels.latest(kind); }
    // Draining the loop lets the deferred parts of showOverlay finish building, placing and
    // styling the panels before a test looks at them.
    OverlayWindowManager& shown() {
        manager->showOverlay();
        loop.runUntilIdle();
        return *manager;
    }
    // The list is newest first: after a failed retry, element 0 is the later, critical report.
    std::vector<VelkoError> reports() { return errors.recentErrors(); }
    std::vector<std::string> posted(const std::string& name) {
        std::vector<std::string> texts;
        for (const auto& tip : tipsPosted) {
            if (name == "DisplayNewTip") texts.push_back(tip.text);
        }
        return texts;
    }

    // Members are built in declaration order. The folder therefore exists before defaults opens
    // its file in it, and the manager is made only after every dependency it takes by reference.
    fs::path folder = makeFolder();
    ManualMainLoop loop;
    LogCapture log;
    NotificationCenter notifications;
    UserDefaults defaults{folder / "settings.json", loop.clock()};
    FakePanelFactory panels;
    ErrorManager errors{loop};
    std::unique_ptr<OverlayWindowManager> manager = std::make_unique<OverlayWindowManager>(
        OverlayWindowManager::Dependencies{loop, notifications, defaults, errors, panels});
    std::vector<TipModel> tipsPosted;
    // Each TipModel posted on the channel is appended here. Tests use this to count tips per
    // report and to see that posting waits for the next turn; the token is kept for the fixture's
    // whole life.
    ObserverToken tipObserver =
        notifications.observeDirect(overlay_notifications::displayNewTip,
                                    [this](const TipModel& tip) { tipsPosted.push_back(tip); });
};

// Worked centring on 1440 by 900: overlay (1440 - 420) / 2 = 510, toolbar (1440 - 580) / 2 = 430,
// menu 510 with y (900 - 200) / 2 = 350, welcome (1440 - 460) / 2 = 490. The overlay's 632 + 160
// and the welcome's 652 + 140 both end at 792.
TEST_F(OverlayWindowManagerTest, PlacesEveryPanelByTheWorkedNumbersOfA1440By900Screen) {
    shown();
    manager->toggleMenuOverlay();
    manager->showWelcomeMessage();
    loop.runUntilIdle();

    // clang-format off
    const std::pair<PanelKind, Point> expected[] = {
        {PanelKind::overlay,      {510, 632}},
        {PanelKind::toolbar,      {430, 835}},
        {PanelKind::settingsMenu, {510, 350}},
        {PanelKind::welcome,      {490, 652}},
    };
    // clang-format on
    for (const auto& [kind, origin] : expected) {
        // Streaming the kind names the failing entry, since the loop would otherwise report all
        // four alike.
        EXPECT_EQ(panel(kind).frame().origin, origin) << static_cast<int>(kind);
    }

    manager->showSmartPersistentPanel();
    loop.runUntilIdle();
    // The smart panel's 450 by 140 frame gives x (1440 - 450) / 2 = 495 and y 792 - 140 = 652, so
    // its top edge stays where the overlay's was.
    EXPECT_EQ(panel(PanelKind::overlay).frame(), (Rect{{495, 652}, {450, 140}}));
    EXPECT_TRUE(log.contains(
        "🧪 [WINDOW MANAGER] Smart Panel with proper spacing: (495.0, 652.0, 450.0, 140.0)"));
    // Same rule at 950 by 500: x (1440 - 950) / 2 = 245, y 792 - 500 = 292.
    manager->expandOverlay(950, 500);
    EXPECT_EQ(panel(PanelKind::overlay).frame(), (Rect{{245, 292}, {950, 500}}));
}

// The menu's glass shows what lies beneath: it keeps clear of a shown panel where the screen has
// room, first under it, then beside it towards the toolbar's menu button; where there is none it
// stays in the middle, over the panel.
TEST(OverlayPlacement, TheMenuStepsAsideForAShownPanelWhereTheScreenHasRoom) {
    // placement::menu is a pure function of screen, menu size and optional panel frame, so each
    // case is checked without a manager.
    const Rect screen{{0, 0}, {1440, 900}};
    struct Case {
        const char* what;
        Size menu;
        std::optional<Rect> panel;
        placement::MenuPlace expected;
    };
    // Worked cases with a 12-point gap. The 341-high panel spans y 451 to 792, so a 200-high menu
    // goes at 451 - 12 - 200 = 239. With no room under a 500-high panel, the menu sits beside it
    // at 495 + 450 + 12 = 957, top aligned at 792 - 300 = 492. A 950-wide panel leaves 245 points
    // on either side, too few for 12 + 420, so the menu stays centred at (510, 300) and is flagged
    // as over the panel.
    const std::vector<Case> cases{
        {"no panel", {420, 200}, std::nullopt, {510, 350}},
        {"a panel clear of the centre", {420, 200}, Rect{{495, 652}, {450, 140}}, {510, 350}},
        {"under a taller panel", {420, 200}, Rect{{430, 451}, {580, 341}}, {510, 239}},
        {"beside a panel with no room under it",
         {420, 300},
         Rect{{495, 292}, {450, 500}},
         {957, 492}},
        {"no room under it or beside it",
         {420, 300},
         Rect{{245, 292}, {950, 500}},
         {{510, 300}, true}},
    };
    for (const auto& c : cases) {
        const placement::MenuPlace place = placement::menu(screen, c.menu, c.panel);
        EXPECT_EQ(place.origin, c.expected.origin) << c.what;
        EXPECT_EQ(place.overPanel, c.expected.overPanel) << c.what;
    }
}

// The overlay's panels open where the welcome card sits and reach down towards the menu in the
// middle of the screen: the card gives way to a panel, and the menu steps aside while one shows
// and back to the centre when none does.
TEST_F(OverlayWindowManagerTest, WelcomeGivesWayAndTheMenuStepsAsideWhileTheOverlayShowsAPanel) {
    // The 300 ms lets the welcome card and the menu finish fading in. setSmartPanelActive is
    // applied a turn later, so the 1 ms advance is what lets the card react to the shown panel.
    shown();
    manager->showWelcomeMessage();
    manager->toggleMenuOverlay();
    loop.advance(300ms);
    FakePanel& welcome = panel(PanelKind::welcome);
    FakePanel& menu = panel(PanelKind::settingsMenu);

    manager->setSmartPanelActive(true);
    manager->showSmartPersistentPanel();
    loop.advance(1ms);
    // As soon as the panel shows, the card's fade-out starts and its guardian stops. The window
    // itself goes only once the 300 ms fade has run.
    EXPECT_EQ(welcome.fadeTarget, 0.0);
    EXPECT_FALSE(manager->isWelcomeGuardianRunning());
    loop.advance(300ms);
    EXPECT_TRUE(welcome.closed);
    EXPECT_EQ(manager->welcomeWindow(), nullptr);
    EXPECT_EQ(menu.frame().origin, (Point{510, 350})) << "clear of the 140-point panel";

    manager->expandOverlay(580, 341);
    // The 580 by 341 panel reaches down to y 451; the menu at 239 ends at 439, twelve points above
    // it, as in the pure placement case.
    EXPECT_EQ(menu.frame().origin, (Point{510, 239}));
    manager->setSmartPanelActive(false);
    // Clearing the flag is deferred as well; without the 1 ms advance the menu would still be
    // stepped aside.
    loop.advance(1ms);
    EXPECT_EQ(menu.frame().origin, (Point{510, 350}));
}

// Where the menu must lie over the panel it is drawn opaque and kept above it, however often
// the panel is raised while it grows; stepped aside or back in the middle, it is glass again.
TEST_F(OverlayWindowManagerTest, AMenuOverThePanelIsOpaqueAndStaysAboveIt) {
    shown();
    manager->toggleMenuOverlay();
    loop.advance(300ms);
    FakePanel& menu = panel(PanelKind::settingsMenu);
    FakePanel& overlay = panel(PanelKind::overlay);
    // Setting the fake's frame only changes the size the manager reads at the next placement. At
    // 300 high there is room neither under nor beside a 950 by 500 panel, so the menu must go over
    // it.
    menu.setFrame({menu.frame().origin, {420, 300}});
    manager->setActionResponsePanelActive(true);
    loop.advance(1ms);
    manager->expandOverlay(950, 500);
    // (900 - 300) / 2 = 300 puts the menu at the centre, drawn opaque and raised after the
    // overlay.
    EXPECT_EQ(menu.frame().origin, (Point{510, 300}));
    EXPECT_TRUE(menu.opaque);
    EXPECT_GT(menu.raisedAt, overlay.raisedAt);
    // Each of these calls raises the overlay. The 1 ms advance runs whatever they defer, after
    // which the menu must still have been raised later than the overlay.
    for (const auto& raise : std::vector<std::function<void()>>{
             [&] { manager->setOverlayInteractive(true); },
             [&] { manager->showSmartPersistentPanel(); },
             [&] { manager->showOverlay(); },
         }) {
        raise();
        loop.advance(1ms);
        EXPECT_GT(menu.raisedAt, overlay.raisedAt);
    }
    // At 580 by 341 the 300-high menu fits under the panel at 451 - 12 - 300 = 139. It turns back
    // to glass within this call, not on a later turn.
    manager->expandOverlay(580, 341);
    EXPECT_FALSE(menu.opaque) << "under the panel, clear of it";
    // Turning the lock off afterwards must not make the menu opaque again.
    manager->setActionResponsePanelActive(false);
    loop.advance(1ms);
    EXPECT_FALSE(menu.opaque);
}

// The welcome card sits under the top band for its first seconds, as a panel does: the menu keeps
// clear of it where the screen has room, else lies opaque above it however often the card's
// guardian raises the card, and goes back to the middle, glass, when the card closes.
TEST_F(OverlayWindowManagerTest, TheMenuKeepsClearOfTheWelcomeCardOrLiesOpaqueAboveIt) {
    shown();
    manager->toggleMenuOverlay();
    loop.advance(300ms);
    FakePanel& menu = panel(PanelKind::settingsMenu);
    struct Case {
        const char* what;
        Size menu;
        Point expected;
        bool opaque;
    };
    // Worked against the 460 by 140 card at (490, 652). A 500-high menu fits under it at 652 - 12
    // - 500 = 140. A 700-high one does not, and 950 + 12 + 500 overruns 1440, so it centres at
    // ((1440 - 500) / 2, (900 - 700) / 2) = (470, 100), opaque.
    const std::vector<Case> cases{
        {"room under the card", {420, 500}, {510, 140}, false},
        {"no room under it or beside it", {500, 700}, {470, 100}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The new size takes effect at the next placement, which showWelcomeMessage triggers with
        // a freshly built card each iteration.
        menu.setFrame({menu.frame().origin, c.menu});
        manager->showWelcomeMessage();
        loop.advance(300ms);
        FakePanel& welcome = panel(PanelKind::welcome);
        EXPECT_EQ(menu.frame().origin, c.expected);
        EXPECT_EQ(menu.opaque, c.opaque);
        EXPECT_GT(menu.raisedAt, welcome.raisedAt);
        // One second spans two of the guardian's half-second raises of the card.
        loop.advance(1s);
        EXPECT_GT(menu.raisedAt, welcome.raisedAt) << "after the guardian's raises";
        manager->ensureWindowsOnTop();
        EXPECT_GT(menu.raisedAt, welcome.raisedAt) << "after every panel was raised";

        manager->dismissWelcomeWindow();
        loop.advance(300ms);
        // Back in the centre for the case's size, e.g. 720 - 210 = 510 and 450 - 250 = 200 for 420
        // by 500.
        EXPECT_EQ(menu.frame().origin, (Point{720 - c.menu.width / 2, 450 - c.menu.height / 2}));
        EXPECT_FALSE(menu.opaque);
    }
}

TEST_F(OverlayWindowManagerTest, OverlayMovesOnlyBeyondFivePointsWhileTheToolbarFollowsAnyChange) {
    shown();
    FakePanel& overlay = panel(PanelKind::overlay);
    FakePanel& toolbar = panel(PanelKind::toolbar);

    overlay.setFrame({{513, 636}, {420, 160}});  // 5.0 from (510, 632)
    // The toolbar is off by only half a point yet still snaps back to 430: it follows any change,
    // with no threshold.
    toolbar.setFrame({{430.5, 835}, {580, 45}});
    manager->repositionOverlay(std::nullopt);
    // A move of exactly 5.0 (3 across, 4 up) is not beyond the threshold, so the overlay is left
    // alone.
    EXPECT_EQ(overlay.frame().origin, (Point{513, 636}));
    EXPECT_EQ(toolbar.frame().origin, (Point{430, 835}));

    // At 513.1 the distance is sqrt(3.1² + 4²) ≈ 5.06, just over five, so the overlay returns to
    // (510, 632).
    overlay.setFrame({{513.1, 636}, {420, 160}});
    manager->repositionOverlay(std::nullopt);
    EXPECT_EQ(overlay.frame().origin, (Point{510, 632}));
    EXPECT_TRUE(log.contains("OverlayWindowManager: Repositioning overlay to: (510.0, 632.0)"));
}

TEST_F(OverlayWindowManagerTest, LocksTakeEffectOnTheNextTurnAndHoldOnlyTheOverlay) {
    shown();
    FakePanel& overlay = panel(PanelKind::overlay);
    // Both lock setters defer their change to the next turn, so the reposition right after them
    // still moves the overlay home.
    manager->setSmartPanelActive(true);
    manager->setActionResponsePanelActive(true);
    overlay.setFrame({{0, 0}, {420, 160}});
    manager->repositionOverlay(std::nullopt);
    EXPECT_EQ(overlay.frame().origin, (Point{510, 632})) << "the locks are not set yet";

    loop.runUntilIdle();
    overlay.setFrame({{0, 0}, {420, 160}});
    panel(PanelKind::toolbar).setFrame({{0, 0}, {580, 45}});
    // With the locks applied, the overlay stays at (0, 0), while the toolbar is still returned to
    // its place and the gaze point is recorded.
    manager->repositionOverlay(Point{3, 4});
    EXPECT_EQ(overlay.frame().origin, (Point{0, 0}));
    EXPECT_EQ(panel(PanelKind::toolbar).frame().origin, (Point{430, 835}));
    EXPECT_EQ(manager->lastReportedGazePoint(), (Point{3, 4}));
    // Only the smart panel's message is logged, so that check comes first and returns before the
    // action response check runs.
    EXPECT_TRUE(log.contains("OverlayWindowManager: Smart Panel active - skipping repositioning"));
    EXPECT_FALSE(log.contains(
        "OverlayWindowManager: Action Response Panel active - skipping repositioning"));
}

TEST_F(OverlayWindowManagerTest, FailedCreationReportsOnceAndOnceMoreWhenTheRetryFails) {
    // Every overlay build fails, so the first attempt reports an error and schedules one retry a
    // second later.
    panels.failing = {PanelKind::overlay};
    manager->createOverlayWindowWithRetry();
    loop.runUntilIdle();
    ASSERT_EQ(reports().size(), 1U);
    EXPECT_EQ(reports()[0].severity, ErrorSeverity::error);
    EXPECT_EQ(reports()[0].message, "Failed to create overlay window");
    // The report wraps the underlying cause, whose description names the step that failed.
    EXPECT_EQ(reports()[0].underlyingError->localizedDescription,
              "Failed to set content view for overlay window");

    // The retry's failure is reported as critical, and being newest it is at index 0; the overlay
    // stays null.
    loop.advance(1s);
    ASSERT_EQ(reports().size(), 2U);
    EXPECT_EQ(reports()[0].severity, ErrorSeverity::critical);
    EXPECT_EQ(reports()[0].message, "Persistent failure creating overlay window");
    EXPECT_EQ(manager->overlayWindow(), nullptr);
    // Ten more seconds bring no third build, so retrying stops after one attempt.
    loop.advance(10s);
    EXPECT_EQ(panels.made[PanelKind::overlay], 2) << "no third attempt";
}

TEST_F(OverlayWindowManagerTest, ARetryThatSucceedsStoresTheToolbarAndReportsNothingMore) {
    panels.failing = {PanelKind::toolbar};
    manager->createToolbarWindowWithRetry();
    // Clearing the failures before the retry fires lets the second build succeed. Only the first
    // failure is reported, with code 4001, and the stored toolbar is placed like any other.
    panels.failing.clear();
    loop.advance(1s);
    ASSERT_EQ(reports().size(), 1U);
    EXPECT_EQ(reports()[0].code, 4001);
    EXPECT_EQ(reports()[0].message, "Failed to create toolbar window");
    ASSERT_NE(manager->toolbarWindow(), nullptr);
    EXPECT_EQ(manager->toolbarWindow()->frame().origin, (Point{430, 835}));
}

TEST_F(OverlayWindowManagerTest, ATipAboutAFailedOverlayDoesNotBuildTheOverlayAgain) {
    // With the manager as the error manager's tip display, each report also comes back to the
    // manager as a tip, which could ask for the overlay again.
    errors.setTipDisplay(manager.get());
    panels.failing = {PanelKind::overlay};
    manager->showOverlay();
    loop.advance(5s);

    // The first failure, the critical report of the show and the failed retry, and no more.
    EXPECT_EQ(panels.made[PanelKind::overlay], 2);
    // Three reports and three tips but only two builds: tips about the overlay's own failure start
    // no further build.
    EXPECT_EQ(reports().size(), 3U);
    EXPECT_EQ(tipsPosted.size(), 3U) << "each report still reaches the overlay's bus";
}

TEST_F(OverlayWindowManagerTest, OtherErrorTipsBringTheOverlayBack) {
    errors.setTipDisplay(manager.get());
    // An error from another domain reaches the manager as a tip. It builds and shows the overlay,
    // and the message is posted once the loop runs.
    errors.handleError(
        {ErrorDomain::audio, 1, ErrorSeverity::error, "Microphone lost", {}, {}, {}});
    loop.runUntilIdle();
    ASSERT_NE(manager->overlayWindow(), nullptr);
    EXPECT_TRUE(manager->overlayWindow()->isVisible());
    ASSERT_EQ(tipsPosted.size(), 1U);
    EXPECT_EQ(tipsPosted[0].text, "Microphone lost");
}

TEST_F(OverlayWindowManagerTest, PanelsHiddenOnPurposeStayHiddenThroughADesktopSwitch) {
    shown();
    // Hiding fades for 300 ms, ending at alpha 0 with the toolbar ordered out.
    manager->hideAllWindows();
    loop.advance(300ms);
    FakePanel& toolbar = panel(PanelKind::toolbar);
    FakePanel& overlay = panel(PanelKind::overlay);
    ASSERT_FALSE(toolbar.isVisible());
    EXPECT_EQ(toolbar.alpha(), 0);

    // A desktop switch and the on-top check must respect the hide: nothing is shown and nothing is
    // reported.
    manager->spaceDidChange();
    manager->ensureWindowsOnTop();
    loop.runUntilIdle();
    EXPECT_FALSE(toolbar.isVisible());
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_TRUE(reports().empty());

    // Showing again restores both visibility and full alpha.
    shown();
    EXPECT_TRUE(toolbar.isVisible());
    EXPECT_EQ(toolbar.alpha(), 1);
}

TEST_F(OverlayWindowManagerTest, APanelLostWithoutBeingHiddenIsReportedAndShownAgain) {
    shown();
    panel(PanelKind::toolbar).orderOut();  // still opaque: raised again without a word
    manager->ensureWindowsOnTop();
    EXPECT_TRUE(panel(PanelKind::toolbar).isVisible());
    loop.runUntilIdle();
    EXPECT_TRUE(reports().empty());

    // The overlay, by contrast, is dropped to alpha 0 and ordered out without a hide request,
    // which counts as lost. It yields a warning with code 4002 once the loop runs, and the panel
    // is shown again.
    panel(PanelKind::overlay).setAlpha(0);
    panel(PanelKind::overlay).orderOut();
    manager->ensureWindowsOnTop();
    loop.runUntilIdle();
    ASSERT_EQ(reports().size(), 1U);
    EXPECT_EQ(reports()[0].code, 4002);
    EXPECT_EQ(reports()[0].severity, ErrorSeverity::warning);
    EXPECT_EQ(reports()[0].message, "UI components failed to remain visible");
    EXPECT_TRUE(panel(PanelKind::overlay).isVisible());
}

TEST_F(OverlayWindowManagerTest, ScreenSharingFollowsTheSettingAndNewMenusStartExcluded) {
    shown();
    // Capture is off by default, both for the shown panels and for what the factory is told about
    // the settings panel.
    EXPECT_FALSE(panel(PanelKind::toolbar).visibleInScreenCapture());
    EXPECT_FALSE(panel(PanelKind::overlay).visibleInScreenCapture());
    EXPECT_EQ(panels.settingsCapturable, false);

    // With the setting on and the overlay shown again, the toolbar follows it. A menu built now
    // still starts excluded, though the factory was told true.
    defaults.set("VisibleDuringScreenSharing", true);
    shown();
    manager->toggleMenuOverlay();
    EXPECT_TRUE(panel(PanelKind::toolbar).visibleInScreenCapture());
    EXPECT_FALSE(panel(PanelKind::settingsMenu).visibleInScreenCapture());
    EXPECT_EQ(panels.settingsCapturable, true);
}

TEST_F(OverlayWindowManagerTest, MenuTogglesInAndOutWithFades) {
    manager->toggleMenuOverlay();
    // The first toggle builds the menu, orders it in at once and fades it to 1 over 0.3 s.
    FakePanel& menu = panel(PanelKind::settingsMenu);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.fadeTarget, 1.0);
    EXPECT_EQ(menu.fadeSeconds, 0.3);
    manager->toggleMenuOverlay();  // within the fade: it is ordered in, so it fades out
    EXPECT_EQ(menu.fadeTarget, 0.0);
    loop.advance(300ms);
    // After the fade-out the menu is ordered out but kept: one build served both toggles.
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(panels.made[PanelKind::settingsMenu], 1);
}

TEST_F(OverlayWindowManagerTest, InteractivityFollowsTheKeepInteractiveFlag) {
    shown();
    FakePanel& overlay = panel(PanelKind::overlay);
    // The overlay starts click-through.
    EXPECT_TRUE(overlay.ignoresMouseEvents());
    manager->setOverlayInteractive(true);
    EXPECT_TRUE(overlay.ignoresMouseEvents()) << "applied on the next turn";
    // Once the deferred change runs, the overlay takes mouse events and becomes key.
    loop.runUntilIdle();
    EXPECT_FALSE(overlay.ignoresMouseEvents());
    EXPECT_TRUE(overlay.isKey());

    // applyPanelStyle derives interactivity from the keep-interactive flag, which
    // setOverlayInteractive did not set, so styling again restores click-through.
    manager->applyPanelStyle();
    EXPECT_TRUE(overlay.ignoresMouseEvents()) << "the flag is off: click-through again";

    // Within 100 ms of showing the smart panel the flag is set, so the same styling leaves the
    // overlay interactive and open to key input.
    manager->showSmartPersistentPanel();
    loop.advance(100ms);
    manager->applyPanelStyle();
    EXPECT_FALSE(overlay.ignoresMouseEvents());
    EXPECT_TRUE(overlay.allowsKeyInput());
}

TEST_F(OverlayWindowManagerTest, SmartPanelAsksForTheAnalysisAfterItIsSized) {
    std::vector<std::string> order;
    // Observing directly records the overlay's frame at the moment the request is posted.
    auto token = notifications.observeDirect(overlay_notifications::startConversationAnalysis, [&] {
        order.push_back("analysis at " + describe(manager->overlayWindow()->frame()));
    });
    manager->showSmartPersistentPanel();
    // The request is not posted before 100 ms. When it is, the overlay already has the smart
    // panel's 450 by 140 frame at (495, 652).
    loop.advance(99ms);
    EXPECT_TRUE(order.empty());
    loop.advance(1ms);
    EXPECT_EQ(order, std::vector<std::string>{"analysis at (495.0, 652.0, 450.0, 140.0)"});
}

TEST_F(OverlayWindowManagerTest, DebugDotFollowsGazeOnlyInDebugMode) {
    shown();
    manager->repositionOverlay(Point{100, 100});
    // Without DebugMode no dot window is built at all.
    EXPECT_EQ(manager->debugGazeWindow(), nullptr);

    // The next call picks up the setting. The dot's origin is the gaze point minus 6 on each axis.
    defaults.set("DebugMode", true);
    manager->repositionOverlay(Point{100, 100});
    ASSERT_NE(manager->debugGazeWindow(), nullptr);
    EXPECT_EQ(manager->debugGazeWindow()->frame().origin, (Point{94, 94}));
    EXPECT_TRUE(manager->debugGazeWindow()->isVisible());
    // A call with no gaze point hides the dot but keeps the last reported point.
    manager->repositionOverlay(std::nullopt);
    EXPECT_FALSE(manager->debugGazeWindow()->isVisible());
    EXPECT_EQ(manager->lastReportedGazePoint(), (Point{100, 100}));
}

TEST_F(OverlayWindowManagerTest, NoScreenLeavesPanelsWhereTheyAre) {
    // With no screen, placement is skipped. The overlay keeps the fake's starting frame of 420 by
    // 160 at the origin through both the smart panel and the expansion.
    panels.screen.reset();
    shown();
    manager->showSmartPersistentPanel();
    manager->expandOverlay(950, 500);
    loop.runUntilIdle();
    EXPECT_EQ(panel(PanelKind::overlay).frame(), (Rect{{0, 0}, {420, 160}}));
    EXPECT_TRUE(log.contains("OverlayWindowManager: No main screen available"));
}

// MARK: welcome panel and tips

TEST_F(OverlayWindowManagerTest, WelcomeFadesInIsGuardedAndFadesOutOnDismiss) {
    manager->showWelcomeMessage();
    FakePanel& welcome = panel(PanelKind::welcome);
    EXPECT_TRUE(welcome.isVisible());
    // The card is ordered in transparent and kept out of screen capture, then fades to alpha 1
    // over 300 ms. At (490, 652) it is centred with its top at 792.
    EXPECT_EQ(welcome.alpha(), 0);
    EXPECT_EQ(welcome.frame(), (Rect{{490, 652}, {460, 140}}));
    EXPECT_FALSE(welcome.visibleInScreenCapture());
    loop.advance(300ms);
    EXPECT_EQ(welcome.alpha(), 1);

    const int raised = welcome.ordersFront;
    loop.advance(1s);
    EXPECT_EQ(welcome.ordersFront, raised + 2) << "the guardian raises it every 0.5 s";

    // The dismiss notification starts the fade-out and stops the guardian at once; the close waits
    // for the full 300 ms, not 299.
    notifications.post(overlay_notifications::dismissCurrentTip);
    EXPECT_EQ(welcome.fadeTarget, 0.0);
    EXPECT_FALSE(manager->isWelcomeGuardianRunning());
    loop.advance(299ms);
    EXPECT_FALSE(welcome.closed);
    loop.advance(1ms);
    EXPECT_TRUE(welcome.closed);
    EXPECT_EQ(manager->welcomeWindow(), nullptr);
}

TEST_F(OverlayWindowManagerTest, ANewWelcomeReplacesTheOldOneWhichClosesAlone) {
    manager->showWelcomeMessage();
    loop.advance(300ms);
    FakePanel& first = panel(PanelKind::welcome);
    // The second show builds a new card. The old one fades and closes by itself, while the manager
    // points only at the new one, whose guardian keeps running.
    manager->showWelcomeMessage();
    FakePanel& second = panel(PanelKind::welcome);
    loop.advance(300ms);
    EXPECT_TRUE(first.closed);
    EXPECT_FALSE(second.closed);
    EXPECT_EQ(manager->welcomeWindow(), &second);
    EXPECT_TRUE(manager->isWelcomeGuardianRunning());
}

TEST_F(OverlayWindowManagerTest, WelcomeClosesByItselfAfterThirtySecondsAsItSays) {
    manager->showWelcomeMessage();
    loop.advance(29s);
    EXPECT_NE(manager->welcomeWindow(), nullptr);
    // 29 s + 1.3 s covers the 30 s lifetime plus the 300 ms fade; afterwards the loop has no timer
    // pending.
    loop.advance(1300ms);
    EXPECT_EQ(manager->welcomeWindow(), nullptr);
    EXPECT_EQ(loop.pendingTimerCount(), 0U);
}

TEST_F(OverlayWindowManagerTest, GuardianStopsWhenTheWelcomeIsOrderedOutByOthers) {
    manager->showWelcomeMessage();
    panel(PanelKind::welcome).orderOut();
    // At its first half-second tick the guardian finds the card ordered out by someone else, and
    // it stops instead of raising the card again.
    loop.advance(500ms);
    EXPECT_FALSE(manager->isWelcomeGuardianRunning());
    EXPECT_FALSE(panel(PanelKind::welcome).isVisible());
}

TEST_F(OverlayWindowManagerTest, DisplayTipShowsAHiddenOverlayAndPostsOnTheNextTurn) {
    shown();
    manager->hideAllWindows();
    loop.advance(300ms);
    const TipModel tip =
        TipModel::make("Ask about budget", TipModel::TipType::suggestion, loop.clock());
    // On a hidden overlay, displayTip shows it and restores the toolbar's alpha at once, but the
    // tip reaches the bus only on the next turn.
    manager->displayTip(tip);
    EXPECT_TRUE(panel(PanelKind::overlay).isVisible());
    EXPECT_EQ(panel(PanelKind::toolbar).alpha(), 1);
    EXPECT_TRUE(tipsPosted.empty());
    loop.runUntilIdle();
    ASSERT_EQ(tipsPosted.size(), 1U);
    EXPECT_EQ(tipsPosted[0].id, tip.id);

    const int shows = panel(PanelKind::overlay).ordersFront;
    // A second tip on the visible overlay only posts; the unchanged order-front count shows it was
    // not shown again.
    manager->displayTip(tip);
    loop.runUntilIdle();
    EXPECT_EQ(panel(PanelKind::overlay).ordersFront, shows) << "a visible overlay only posts";
}

// However the user leaves, the panels are put away, what their panels asked of the manager is
// undone (also a step asked for just before), and the overlay goes once faded: the next sign-in
// builds a new one where the first stood, and the menu opens in the middle again.
TEST_F(OverlayWindowManagerTest, LeavingTheAccountUndoesItsPanelsAndTheNextSignInBuildsTheFirst) {
    // Each way of leaving runs the whole cycle, so the later ways also start from a manager
    // rebuilt by the previous sign-in.
    for (const char* way : {"UserDidSignOut", "SessionExpired", "AccountWasDeleted"}) {
        SCOPED_TRACE(way);
        shown();
        FakePanel& first = panel(PanelKind::overlay);
        const Rect firstFrame = first.frame();
        manager->toggleMenuOverlay();
        const Rect middle = panel(PanelKind::settingsMenu).frame();
        manager->showSmartPersistentPanel();
        manager->setSmartPanelActive(true);
        manager->setSpotlightSearchActive(true);
        manager->setActionResponsePanelActive(true);
        loop.runUntilIdle();
        // A 580 by 258 panel reaches down to 534 and overlaps the centred menu (350 to 550), so
        // the menu has moved aside before the user leaves.
        manager->expandOverlay(580, 258);
        ASSERT_NE(panel(PanelKind::settingsMenu).frame(), middle);
        manager->setSmartPanelAnalyzing(true);  // still to come as the user leaves

        // After the 300 ms fade the overlay is dropped, the panels hidden, every lock and flag
        // cleared, and the menu is back in the middle.
        postAccountEnded(notifications, way);
        loop.advance(300ms);
        EXPECT_EQ(manager->overlayWindow(), nullptr);
        EXPECT_FALSE(first.isVisible());
        EXPECT_FALSE(panel(PanelKind::toolbar).isVisible());
        EXPECT_FALSE(manager->isSpotlightSearchActive() || manager->isSmartPanelAnalyzing() ||
                     manager->isSmartPanelActive() || manager->isActionResponsePanelActive());
        EXPECT_FALSE(manager->shouldKeepOverlayInteractive());
        EXPECT_EQ(panel(PanelKind::settingsMenu).frame(), middle);

        // The next show must build exactly one fresh overlay, at the first one's frame.
        const int made = panels.made[PanelKind::overlay];
        shown();
        EXPECT_EQ(panels.made[PanelKind::overlay], made + 1);
        EXPECT_EQ(manager->overlayWindow()->frame(), firstFrame);
        EXPECT_TRUE(manager->isShowingPanels());
        manager->toggleMenuOverlay();
        loop.runUntilIdle();
    }
}

}  // namespace
}  // namespace velko::test
