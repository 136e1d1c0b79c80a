/*
 * Shows and takes down the welcome panel and hands tips to the overlay. showWelcomeMessage builds
 * the overlay if it is missing, fades the welcome panel in, and starts two timers: a guardian that
 * re-raises the panel every 0.5 s and a 30-second auto-close. Dismissal fades the panel out and
 * cancels both timers. Tips go out as a displayNewTip notification after the current main-loop
 * work.
 */
#include "overlay/OverlayNotifications.h"
#include "overlay/OverlayWindowManager.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"

namespace velko {

void OverlayWindowManager::showWelcomeMessage() {
    say("=== SHOWING WELCOME MESSAGE (NO AUTO-TRANSITION) ===");
    // Clearing an earlier welcome first cancels its timers, so a second call never leaves two
    // auto-close timers or guardians running.
    dismissWelcomeWindow();
    if (!overlay_) {
        say("Creating overlay window first for positioning reference");
        createOverlayWindowWithRetry();
    }
    createWelcomeWindow();
    // createPanel can return nothing; then neither the guardian nor the auto-close timer is
    // started.
    if (!welcome_) {
        say("ERROR - Welcome window was not created!");
        return;
    }
    say("Welcome window created successfully");
    say("Window frame: " + describe(welcome_->frame()));
    say(std::string("Window is visible: ") + (welcome_->isVisible() ? "true" : "false"));
    say("Window alpha: " + NumberText::shortest(welcome_->alpha()));
    say("Window level: 3");
    startWelcomeVisibilityGuardian();
    // The panel says it closes by itself after 30 seconds, so it does.
    welcomeDismissWorkItem_ =
        loop_.scheduleOnce(seconds(welcomeAutoCloseDelay), [this] { dismissWelcomeWindow(); });
    say("=== WELCOME MESSAGE SETUP COMPLETE (NO AUTO-TRANSITION) ===");
}

void OverlayWindowManager::createWelcomeWindow() {
    std::shared_ptr<OverlayPanel> panel = createPanel(PanelKind::welcome);
    if (!panel) return;
    welcome_ = panel;
    repositionOverlay(account_.lastReportedGazePoint);
    panel->setVisibleInScreenCapture(false);
    panel->setAlpha(0);
    panel->orderFront();
    orderMenuFront();
    panel->animateAlpha(1, animationDuration);
    // Once the fade time has passed, alpha is pinned to 1 if the panel is still shown, whatever
    // became of the animation.
    later(animationDuration, [panel] {
        if (panel->isVisible()) panel->setAlpha(1);
    });
}

void OverlayWindowManager::startWelcomeVisibilityGuardian() {
    visibilityGuardian_ =
        loop_.scheduleRepeating(seconds(welcomeGuardianInterval), [this] { guardWelcomeWindow(); });
}

void OverlayWindowManager::guardWelcomeWindow() {
    // The guardian stops itself the first time the panel is gone or hidden, so the repeating timer
    // does not outlive the panel.
    if (welcome_ && welcome_->isVisible()) {
        welcome_->setLevel(OverlayPanel::Level::floating);
        welcome_->orderFront();
        orderMenuFront();
        return;
    }
    visibilityGuardian_.cancel();
}

void OverlayWindowManager::dismissWelcomeWindow() {
    fadeOutWelcomeWindow();
    welcomeDismissWorkItem_.cancel();
    visibilityGuardian_.cancel();
}

void OverlayWindowManager::fadeOutWelcomeWindow() {
    // With no panel shown there is nothing to fade, though dismissWelcomeWindow still cancels both
    // timers.
    if (!welcome_ || !welcome_->isVisible()) return;
    std::shared_ptr<OverlayPanel> panel = welcome_;
    panel->animateAlpha(0, animationDuration);
    later(animationDuration, [this, panel] {
        panel->setAlpha(0);
        panel->close();
        // A panel shown in the meantime stays.
        if (welcome_ != panel) return;
        welcome_.reset();
        // The menu stepped aside for the card goes back where it would be without it.
        placeMenu();
    });
}

void OverlayWindowManager::displayTip(const TipModel& tip) {
    if (!overlay_) createOverlayWindowWithRetry();
    // A panel that exists but is hidden, including one put away on purpose, is shown again before
    // the tip is posted.
    if (!overlay_ || !overlay_->isVisible()) showOverlay();
    postTip(tip);
}

void OverlayWindowManager::displayErrorTip(const TipModel& tip, const VelkoError& error) {
    if (error.domain == ErrorDomain::overlay) {
        postTip(tip);
        return;
    }
    displayTip(tip);
}

void OverlayWindowManager::postTip(const TipModel& tip) {
    // The notification is sent with zero delay, after the current main-loop work, from the copy of
    // the tip held by the lambda, so the caller's tip need not outlive the call.
    later(0, [this, tip] { notifications_.post(overlay_notifications::displayNewTip, tip); });
}

}  // namespace velko
