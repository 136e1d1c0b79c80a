/*
 * Keeps the overlay's floating panels (overlay, toolbar, settings menu, welcome card and debug
 * gaze dot) in step for placement, stacking, click-through and capture visibility. It creates the
 * overlay, toolbar, menu and dot through the panel factory. Per-account state in account_ decides
 * whether the overlay follows its place under the top band and which frame the menu keeps clear
 * of: the four positioning locks, interactivity and the last gaze point. Deferred work runs on two
 * timer sets: pendingWork_ for general steps, and accountWork_ for account steps, which endAccount
 * cancels before it resets account_. A creation failure is reported to the error manager and
 * retried once, a second later.
 */
#include "overlay/OverlayWindowManager.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "accounts/AccountNotifications.h"
#include "model/SettingKeys.h"
#include "overlay/OverlayNotifications.h"
#include "platform/Log.h"

namespace velko {

namespace {

// Prefix for lines written through say only; the emoji-tagged Log::print lines go out without it.
constexpr const char* kPrefix = "OverlayWindowManager: ";
constexpr const char* kRetrySuggestion =
    "Velko will attempt to recover automatically. If the issue persists, please restart the "
    "application.";
constexpr const char* kRestartReinstall =
    "Please restart Velko. If the issue persists, reinstall the application.";

// Thrown by a creation whose panel came out without content.
class PanelCreationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

void OverlayWindowManager::say(const std::string& text) {
    Log::print(kPrefix + text);
}

OverlayWindowManager::OverlayWindowManager(Dependencies dependencies)
    : loop_(dependencies.loop),
      notifications_(dependencies.notifications),
      defaults_(dependencies.defaults),
      errors_(dependencies.errors),
      panels_(dependencies.panels) {
    // Dismissing the current tip also takes the welcome card away.
    dismissTipObserver_ = notifications_.observeDirect(overlay_notifications::dismissCurrentTip,
                                                       [this] { dismissWelcomeWindow(); });
    accountEnded_ = observeAccountEnded(notifications_, nullptr, [this] { endAccount(); });
}

OverlayWindowManager::~OverlayWindowManager() = default;

void OverlayWindowManager::later(double delay, MainLoop::Task task) {
    pendingWork_.after(seconds(delay), std::move(task));
}

// Steps queued here belong to the signed-in account: endAccount cancels them, so they do not act
// on the state of the next account.
void OverlayWindowManager::laterForAccount(double delay, MainLoop::Task task) {
    accountWork_.after(seconds(delay), std::move(task));
}

// MARK: creation

std::shared_ptr<OverlayPanel> OverlayWindowManager::createPanel(PanelKind kind) {
    std::shared_ptr<OverlayPanel> panel = panels_.makePanel(kind);
    // Every panel but the gaze dot gets the floating level. The dot is raised to screen-saver
    // level where updateDebugGazeIndicator makes it.
    if (panel && kind != PanelKind::debugGazeDot) applyPanelStyle(*panel);
    return panel;
}

void OverlayWindowManager::createOverlayWindow() {
    auto panel = createPanel(PanelKind::overlay);
    if (panel) {
        // The overlay is created click-through, without key input and fully opaque.
        // setOverlayInteractive and showSmartPersistentPanel lift the first two later.
        panel->setIgnoresMouseEvents(true);
        panel->setAllowsKeyInput(false);
        if (panel->isKey()) panel->resignKey();
        panel->setAlpha(1);
    }
    // A null panel and a panel without content fail alike, which lets createWithRetry catch the
    // failure. overlay_ is assigned only on success.
    if (!panel || !panel->hasContent()) {
        throw PanelCreationError("Failed to set content view for overlay window");
    }
    overlay_ = std::move(panel);
    // Placement runs at once with the last gaze point, so the new overlay starts under the top
    // band unless a lock holds it, and the other windows are placed against it.
    repositionOverlay(account_.lastReportedGazePoint);
}

void OverlayWindowManager::createToolbarWindow() {
    auto panel = createPanel(PanelKind::toolbar);
    if (!panel || !panel->hasContent()) {
        throw PanelCreationError("Failed to set content view for toolbar window");
    }
    toolbar_ = std::move(panel);
    repositionOverlay(account_.lastReportedGazePoint);
}

void OverlayWindowManager::reportOverlayError(int64_t code, ErrorSeverity severity,
                                              std::string message, std::string suggestion,
                                              std::optional<UnderlyingError> underlying) {
    errors_.handleError(VelkoError{ErrorDomain::overlay, code, severity, std::move(message),
                                   std::move(suggestion), std::move(underlying), std::nullopt});
}

// The first failure is reported with error severity and schedules one retry a second later. A
// second failure is reported as critical with the persistent texts. Exceptions other than
// PanelCreationError pass through.
void OverlayWindowManager::createWithRetry(void (OverlayWindowManager::*create)(),
                                           const CreationReports& reports) {
    try {
        (this->*create)();
        return;
    } catch (const PanelCreationError& error) {
        // The exception text serves as both the localized and the debug description.
        reportOverlayError(4001, ErrorSeverity::error, reports.firstMessage, kRetrySuggestion,
                           UnderlyingError{error.what(), error.what()});
    }
    // The timer dies with the manager, so a retry never runs on a manager that is gone.
    later(1.0, [this, create, reports] {
        // This runs from the timer after createWithRetry has returned, which is why reports was
        // captured by value: the caller's braced argument is gone by then.
        try {
            (this->*create)();
        } catch (const PanelCreationError& error) {
            reportOverlayError(4001, ErrorSeverity::critical, reports.persistentMessage,
                               reports.persistentSuggestion,
                               UnderlyingError{error.what(), error.what()});
        }
    });
}

void OverlayWindowManager::createOverlayWindowWithRetry() {
    createWithRetry(
        &OverlayWindowManager::createOverlayWindow,
        {"Failed to create overlay window", "Persistent failure creating overlay window",
         "Please restart Velko. If the issue persists, check for system updates or "
         "reinstall the application."});
}

void OverlayWindowManager::createToolbarWindowWithRetry() {
    createWithRetry(&OverlayWindowManager::createToolbarWindow,
                    {"Failed to create toolbar window",
                     "Persistent failure creating toolbar window", kRestartReinstall});
}

void OverlayWindowManager::createMenuOverlayWindow() {
    auto panel = createPanel(PanelKind::settingsMenu);
    if (!panel) return;
    // The menu starts at alpha 0, and only toggleMenuOverlay fades it in. It is marked hidden from
    // capture from the start and placed at once, so its first showing is already in position.
    panel->setAlpha(0);
    panel->setIgnoresMouseEvents(false);
    panel->setVisibleInScreenCapture(false);
    menu_ = std::move(panel);
    positionSecondaryWindows();
}

// MARK: style and sharing

void OverlayWindowManager::applyPanelStyle(OverlayPanel& panel) {
    panel.setLevel(OverlayPanel::Level::floating);
}

void OverlayWindowManager::applyPanelStyle() {
    if (toolbar_) applyPanelStyle(*toolbar_);
    if (overlay_) {
        applyPanelStyle(*overlay_);
        // The overlay takes clicks only while the smart panel wants it interactive; otherwise
        // clicks pass through to the windows below.
        overlay_->setIgnoresMouseEvents(!account_.shouldKeepOverlayInteractive);
        Log::print(account_.shouldKeepOverlayInteractive
                       ? "🔥 [WINDOW MANAGER] KEEPING OVERLAY INTERACTIVE - SmartPanel is active"
                       : "🔥 [WINDOW MANAGER] Setting overlay to click-through - SmartPanel is not "
                         "active");
    }
    repositionOverlay(account_.lastReportedGazePoint);
}

void OverlayWindowManager::applyScreenSharingVisibility(bool visible) {
    // The gaze dot is left out: it is marked hidden from capture when made, and this sharing
    // choice does not touch it.
    for (const auto& panel : {toolbar_, overlay_, menu_, welcome_}) {
        if (panel) panel->setVisibleInScreenCapture(visible);
    }
    panels_.setSettingsWindowVisibleInScreenCapture(visible);
}

// MARK: showing and hiding

void OverlayWindowManager::showOverlay() {
    say("Showing overlay UI");
    // Remembers whether hideAllWindows had put the panels away, so shownAgain_ fires only on a
    // real return. Clearing the flag first also lets ensureWindowsOnTop resume its lost-panel
    // check.
    const bool wasPutAway = std::exchange(hiddenOnPurpose_, false);
    if (!overlay_) createOverlayWindowWithRetry();
    if (!toolbar_) createToolbarWindowWithRetry();
    applyPanelStyle();
    // Either creation may have failed and be waiting on its retry. The panels are then left as
    // they are, and a critical error is reported below.
    if (overlay_ && toolbar_) {
        for (const auto& panel : {toolbar_, overlay_}) panel->setAlpha(1);
        toolbar_->orderFront();
        orderOverlayFront();
        // Capture visibility is read from the settings again on every show.
        applyScreenSharingVisibility(defaults_.get(settings::visibleDuringScreenSharing));
        if (wasPutAway) shownAgain_.send();
        return;
    }
    reportOverlayError(4001, ErrorSeverity::critical, "Critical UI components failed to initialize",
                       kRestartReinstall, std::nullopt);
}

void OverlayWindowManager::fadeOutAndOrderOut(std::shared_ptr<OverlayPanel> panel) {
    // The panel is captured by value in the timer step, so a panel the manager drops meanwhile
    // (endAccount resets the overlay) lives until its fade ends and it is ordered out.
    panel->animateAlpha(0, animationDuration);
    later(animationDuration, [panel] {
        panel->setAlpha(0);
        panel->orderOut();
    });
}

void OverlayWindowManager::hideAllWindows() {
    // Interactivity is cleared and the panels are marked as put away before the fades start. The
    // welcome card is dismissed separately rather than faded here.
    account_.shouldKeepOverlayInteractive = false;
    hiddenOnPurpose_ = true;
    dismissWelcomeWindow();
    for (const auto& panel : {toolbar_, overlay_, menu_}) {
        if (panel) fadeOutAndOrderOut(panel);
    }
}

void OverlayWindowManager::endAccount() {
    hideAllWindows();
    // Account steps are cancelled before account_ is reset, so a queued lock change does not land
    // on the fresh state.
    accountWork_.cancelAll();
    account_ = {};
    // Its fade holds it until it has faded; then it goes, with its views and all they showed.
    overlay_.reset();
    // With the overlay gone, the menu no longer keeps clear of its panel. It moves to clear the
    // welcome card if one is up, else back to the centre.
    placeMenu();
}

void OverlayWindowManager::toggleMenuOverlay() {
    if (!menu_) createMenuOverlayWindow();
    if (!menu_) return;
    // A visible menu fades out. A hidden one fades in from 0 and is set to 1 at the end only if it
    // is still on screen.
    if (menu_->isVisible()) {
        fadeOutAndOrderOut(menu_);
        return;
    }
    menu_->setAlpha(0);
    menu_->orderFront();
    menu_->animateAlpha(1, animationDuration);
    later(animationDuration, [menu = menu_] {
        if (menu->isVisible()) menu->setAlpha(1);
    });
}

void OverlayWindowManager::setOverlayInteractive(bool interactive) {
    // The change runs on a later turn of the main loop as an account step, so endAccount can drop
    // it before it lands.
    laterForAccount(0, [this, interactive] {
        if (!overlay_) {
            say("Overlay window is not InteractiveOverlayWindow");
            return;
        }
        if (interactive) {
            say("Making overlay INTERACTIVE");
            overlay_->setIgnoresMouseEvents(false);
            overlay_->setAllowsKeyInput(true);
            if (!overlay_->isKey()) overlay_->makeKey();
            orderOverlayFront();
        } else {
            say("Making overlay NON-INTERACTIVE");
            overlay_->setIgnoresMouseEvents(true);
            overlay_->setAllowsKeyInput(false);
            if (overlay_->isKey()) overlay_->resignKey();
        }
    });
}

// MARK: positioning locks

void OverlayWindowManager::setLock(bool& flag, bool value, const char* lockedLine,
                                   const char* unlockedLine) {
    // flag refers to a member of account_, which lives as long as the manager. As an account step,
    // the change is dropped by endAccount instead of reaching the reset state. Setting a lock does
    // not move the overlay; it only moves the welcome card and the menu.
    laterForAccount(0, [this, &flag, value, lockedLine, unlockedLine] {
        flag = value;
        say(value ? lockedLine : unlockedLine);
        overlayPanelChanged(value);
    });
}

bool OverlayWindowManager::overlayShowsPanel() const {
    // Any one of the four positioning locks means the overlay is showing a panel.
    return account_.isSpotlightSearchActive || account_.isSmartPanelAnalyzing ||
           account_.isSmartPanelActive || account_.isActionResponsePanelActive;
}

// A lock is set while the overlay shows a panel under the top band, where the welcome card sits:
// the card gives way to it, and the menu steps aside for it or back to the centre.
void OverlayWindowManager::overlayPanelChanged(bool shown) {
    // Only a panel appearing dismisses the welcome card; a panel going away only lets the menu
    // move back.
    if (shown) dismissWelcomeWindow();
    placeMenu();
}

void OverlayWindowManager::setSpotlightSearchActive(bool active) {
    setLock(account_.isSpotlightSearchActive, active,
            "SpotlightSearchView activated - positioning locked",
            "SpotlightSearchView deactivated - positioning unlocked");
}

void OverlayWindowManager::setSmartPanelAnalyzing(bool analyzing) {
    setLock(account_.isSmartPanelAnalyzing, analyzing,
            "Smart Panel analyzing activated - positioning locked",
            "Smart Panel analyzing deactivated - positioning unlocked");
}

void OverlayWindowManager::setSmartPanelActive(bool active) {
    setLock(account_.isSmartPanelActive, active, "Smart Panel activated - positioning locked",
            "Smart Panel deactivated - positioning unlocked");
}

void OverlayWindowManager::setActionResponsePanelActive(bool active) {
    setLock(account_.isActionResponsePanelActive, active,
            "Action Response Panel activated - positioning locked",
            "Action Response Panel deactivated - positioning unlocked");
}

// MARK: placement

void OverlayWindowManager::repositionOverlay(std::optional<Point> gazePoint) {
    // Without a screen or an overlay, the gaze point is neither drawn nor stored, and only the
    // secondary windows are placed.
    const std::optional<Rect> screen = panels_.mainScreen();
    if (!screen) {
        say("No main screen available");
        positionSecondaryWindows();
        return;
    }
    if (!overlay_) {
        say("Overlay window is nil");
        positionSecondaryWindows();
        return;
    }
    // clang-format off
    const std::pair<bool, const char*> locks[] = {
        {account_.isSpotlightSearchActive, "SpotlightSearchView active - skipping repositioning"},
        {account_.isSmartPanelAnalyzing,   "Smart Panel analyzing - skipping repositioning"},
        {account_.isSmartPanelActive,      "Smart Panel active - skipping repositioning"},
        {account_.isActionResponsePanelActive,
                                           "Action Response Panel active - skipping repositioning"},
    };
    // clang-format on
    updateDebugGazeIndicator(gazePoint);
    // A null gaze point keeps the last stored one, which creation, style changes and space changes
    // replay.
    if (gazePoint) account_.lastReportedGazePoint = gazePoint;
    // The first lock that is set, in the order above, chooses the log line. Any lock keeps the
    // overlay where its panel put it.
    const auto lock = std::find_if(std::begin(locks), std::end(locks),
                                   [](const auto& entry) { return entry.first; });
    if (lock != std::end(locks)) {
        say(lock->second);
    } else {
        const Rect frame = overlay_->frame();
        const Point target = placement::underTopBand(*screen, frame.size);
        // The overlay keeps its own size, so a grown overlay stays grown when it moves; it moves
        // only beyond overlayMoveThreshold.
        if (placement::overlayShouldMove(frame.origin, target)) {
            say("Repositioning overlay to: " + describe(target));
            overlay_->setFrame({target, frame.size});
        }
    }
    positionSecondaryWindows();
}

void OverlayWindowManager::placeAt(OverlayPanel* panel, Point target) {
    const Rect frame = panel->frame();
    // The comparison is exact: setFrame runs only on a real change of origin.
    if (frame.origin != target) panel->setFrame({target, frame.size});
}

void OverlayWindowManager::positionSecondaryWindows() {
    const std::optional<Rect> screen = panels_.mainScreen();
    if (!screen) {
        say("No main screen, cannot position non-overlay windows.");
        return;
    }
    // Each panel keeps its current size, and only its origin follows the screen.
    if (toolbar_) placeAt(toolbar_.get(), placement::toolbar(*screen, toolbar_->frame().size));
    // The card first: the menu keeps clear of it where it is.
    if (welcome_) placeAt(welcome_.get(), placement::underTopBand(*screen, welcome_->frame().size));
    placeMenu(*screen);
}

// The menu keeps clear of the overlay while it shows a panel, else of the welcome card while it
// is up: both sit under the top band, where a centred menu reaches on laptop screens.
void OverlayWindowManager::placeMenu(const Rect& screen) {
    if (!menu_) return;
    std::optional<Rect> below;
    // The overlay's frame counts only while it shows a panel. Otherwise the welcome card's frame
    // counts while the card is up; with neither, the menu centres.
    if (overlay_ && overlayShowsPanel()) {
        below = overlay_->frame();
    } else if (welcome_) {
        below = welcome_->frame();
    }
    const placement::MenuPlace place = placement::menu(screen, menu_->frame().size, below);
    placeAt(menu_.get(), place.origin);
    // The menu is opaque only when it ended up over the panel, so the text below does not read
    // through it. It goes back to glass once it is placed clear again.
    menu_->setOpaque(place.overPanel);
}

void OverlayWindowManager::placeMenu() {
    // Without a screen, the menu is left where it is.
    if (const std::optional<Rect> screen = panels_.mainScreen()) placeMenu(*screen);
}

void OverlayWindowManager::orderOverlayFront() {
    // overlay_ must exist, and each caller checks it first. A shown menu is ordered in after it so
    // that it stays on top.
    overlay_->orderFront();
    orderMenuFront();
}

void OverlayWindowManager::orderMenuFront() {
    if (menu_ && menu_->isVisible()) menu_->orderFront();
}

void OverlayWindowManager::updateDebugGazeIndicator(std::optional<Point> gazePoint) {
    // With debug mode off, the dot is only ordered out and kept for the next time.
    if (!defaults_.get(settings::debugMode)) {
        if (gazeDot_) gazeDot_->orderOut();
        return;
    }
    // The dot is made on the first gaze update in debug mode: above the other panels, transparent
    // to clicks and hidden from capture.
    if (!gazeDot_) {
        gazeDot_ = panels_.makePanel(PanelKind::debugGazeDot);
        if (!gazeDot_) return;
        gazeDot_->setLevel(OverlayPanel::Level::screenSaver);
        gazeDot_->setIgnoresMouseEvents(true);
        gazeDot_->setVisibleInScreenCapture(false);
    }
    if (!gazePoint) {
        gazeDot_->orderOut();
        return;
    }
    const Size size = gazeDot_->frame().size;
    // The dot is centred on the gaze point: a 12-point dot at (500, 300) gets the origin (494,
    // 294).
    gazeDot_->setFrame({{gazePoint->x - size.width / 2, gazePoint->y - size.height / 2}, size});
    if (!gazeDot_->isVisible()) gazeDot_->orderFront();
}

// MARK: keep on top

void OverlayWindowManager::ensureWindowsOnTop() {
    // The menu last: the one being read lies above the others.
    const std::shared_ptr<OverlayPanel> panels[] = {toolbar_, overlay_, welcome_, menu_};
    // Levels are reset first, then panels are ordered in array order, so the last one ordered, the
    // menu, ends on top.
    for (const auto& panel : panels) {
        if (panel) panel->setLevel(OverlayPanel::Level::floating);
    }
    for (const auto& panel : panels) {
        // Panels faded to alpha 0 are not brought forward.
        if (panel && panel->alpha() > 0) panel->orderFront();
    }
    if (gazeDot_ && gazeDot_->isVisible()) {
        gazeDot_->setLevel(OverlayPanel::Level::screenSaver);
        gazeDot_->orderFront();
    }
    // Panels put away on purpose stay away: ordering them in again would leave invisible windows
    // catching clicks, and their absence is no failure.
    if (hiddenOnPurpose_) return;
    // Only panels that exist and are unmapped count as lost. A panel that was never created is
    // left to its creation retry.
    const bool toolbarLost = toolbar_ && !toolbar_->isVisible();
    const bool overlayLost = overlay_ && !overlay_->isVisible();
    if (!toolbarLost && !overlayLost) return;
    reportOverlayError(4002, ErrorSeverity::warning, "UI components failed to remain visible",
                       "Velko is attempting to restore the display automatically.", std::nullopt);
    // After the warning, both panels are ordered in again; the overlay brings the menu back above
    // itself.
    if (toolbar_) toolbar_->orderFront();
    if (overlay_) orderOverlayFront();
}

void OverlayWindowManager::spaceDidChange() {
    ensureWindowsOnTop();
    // After a desktop change, the panels are ordered again and the last gaze point is replayed for
    // placement.
    repositionOverlay(account_.lastReportedGazePoint);
}

// MARK: smart panel frames

void OverlayWindowManager::showSmartPersistentPanel() {
    Log::print("🧪 [WINDOW MANAGER] showSmartPersistentPanel() called");
    // Set at once rather than in the deferred step, so an applyPanelStyle call that comes in
    // between keeps the overlay taking clicks.
    account_.shouldKeepOverlayInteractive = true;
    account_.smartPanelShownAt = loop_.clock().now();
    laterForAccount(0, [this] {
        const std::optional<Rect> screen = panels_.mainScreen();
        if (!screen) return;
        if (!overlay_) createOverlayWindowWithRetry();
        if (!overlay_) {
            Log::print(
                "❌ [WINDOW MANAGER] CRITICAL: Overlay window is not InteractiveOverlayWindow");
            return;
        }
        // A fixed 450 by 140 frame under the top band replaces whatever size the overlay had.
        const Rect frame = placement::underTopBandFrame(*screen, {450, 140});
        overlay_->setFrame(frame);
        // The menu is placed again against the new frame, before the overlay comes forward.
        placeMenu(*screen);
        overlay_->setIgnoresMouseEvents(false);
        overlay_->setAllowsKeyInput(true);
        overlay_->setAlpha(1);
        overlay_->setLevel(OverlayPanel::Level::floating);
        orderOverlayFront();
        if (!overlay_->isKey()) overlay_->makeKey();
        Log::print("🧪 [WINDOW MANAGER] Smart Panel with proper spacing: " + describe(frame));
    });
    // Analysis is requested analysisStartDelay seconds later, also as an account step, so a
    // sign-out before then cancels the request.
    laterForAccount(analysisStartDelay, [this] {
        notifications_.post(overlay_notifications::startConversationAnalysis);
    });
}

void OverlayWindowManager::expandOverlay(double width, double height) {
    const std::optional<Rect> screen = panels_.mainScreen();
    if (!overlay_ || !screen) return;
    const Rect frame = placement::underTopBandFrame(*screen, {width, height});
    Log::print("🧪 [WINDOW MANAGER] Expanding to frame: " + describe(frame));
    overlay_->setFrame(frame);
    // A panel resizing itself while the panels are put away (a late answer after a sign-out)
    // does not bring back the overlay: it would stand there empty, and keep a sign-in from
    // seeing that the panels need showing.
    if (!hiddenOnPurpose_) orderOverlayFront();
    placeMenu(*screen);
}

bool OverlayWindowManager::isShowingPanels() const {
    // Both main panels must exist, be mapped and not be put away. A fading panel stays mapped
    // until its fade ends, which is why hiddenOnPurpose_ is checked as well.
    return !hiddenOnPurpose_ && overlay_ && overlay_->isVisible() && toolbar_ &&
           toolbar_->isVisible();
}

std::vector<Rect> OverlayWindowManager::framesHiddenFromCapture() const {
    std::vector<Rect> frames;
    for (const auto* panel :
         {overlay_.get(), toolbar_.get(), menu_.get(), welcome_.get(), gazeDot_.get()}) {
        // Only mapped panels marked hidden from capture count. The gaze dot is marked hidden when
        // it is made and the sharing choice leaves it alone, so it counts whenever it is shown.
        if (panel && panel->isVisible() && !panel->visibleInScreenCapture()) {
            frames.push_back(panel->frame());
        }
    }
    return frames;
}

}  // namespace velko
