/*
 * Implements the application-control hooks over Qt: activating brings one visible top-level window
 * forward, and a relaunch is only recorded as a flag and the event loop quit, leaving the restart
 * to relaunchIfRequested().
 */
#include "permissions/views/QtApplicationControl.h"

#include <QApplication>
#include <QWidget>

#include "platform/Log.h"
#include "platform/ProcessRunner.h"

namespace velko {

void QtApplicationControl::activate() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        window->raise();
        window->activateWindow();
        return;
    }
}

void QtApplicationControl::terminateAndRelaunch() {
    relaunchRequested_ = true;
    QCoreApplication::quit();
}

void QtApplicationControl::relaunchIfRequested() const {
    if (!relaunchRequested_) return;
    // Reached only when relaunchSelf() returned, so its answer is logged as the reason the new run
    // did not start.
    Log::line("❌", "RESTART", "Could not start Velko again: " + relaunchSelf());
}

}  // namespace velko
