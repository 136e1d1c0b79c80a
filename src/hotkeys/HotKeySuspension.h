#pragma once

#include <functional>

#include "hotkeys/KeyboardShortcutsManager.h"
#include "platform/Cancellation.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"

namespace velko::hotkeys {

// What an automation run does to Velko's hot keys while it drives the desktop with synthetic
// input: all of them off and Escape held to stop the run, then the 21 built-in ones back (the
// developer keys wait for the next sign-in). The run works on a worker; the hot keys live on the
// main loop, where presses are dispatched from the same tables and where the only X connection
// that grabs keys is used, so both steps are made there. Callable from any thread; from the main
// loop they run at once.
class HotKeySuspension {
public:
    HotKeySuspension(MainLoop& loop, KeyboardShortcutsManager& manager)
        : loop_(loop), manager_(manager) {}

    // Returns once done; a press of Escape meanwhile runs `stop` on the main loop. Throws
    // CancelledError when `token` is cancelled first (the run was stopped, or Velko is shutting
    // down): the step is then skipped if it has not run yet.
    void suspend(const CancellationToken& token, std::function<void()> stop);
    // Brings the built-in hot keys back and lets Escape go, unless nothing was suspended or Velko
    // is shutting down. Does not wait: a run that ends at shut-down must not wait for a main loop
    // that is winding down.
    void restore();
    // Main loop, at shut-down before the hot keys go for good: a run that ends later gives back
    // nothing.
    void shutDown() { shutDown_ = true; }

    // Runs `press` (the run's own Escape, on its worker) with Escape let go, so that the press
    // reaches the desktop instead of stopping the run; Escape is held again afterwards. Throws
    // CancelledError when `token` is cancelled while it waits for the main loop.
    bool passStopKeyThrough(const CancellationToken& token, const std::function<bool()>& press);

private:
    MainLoop& loop_;
    KeyboardShortcutsManager& manager_;
    // Main loop only.
    bool suspended_ = false;
    bool shutDown_ = false;
    std::function<void()> stop_;  // what Escape does during the run
    Lifetime lifetime_;
};

}  // namespace velko::hotkeys
