#pragma once

#include "hotkeys/KeyboardShortcutsManager.h"
#include "platform/Cancellation.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"

namespace velko::hotkeys {

// What an automation run does to Velko's hot keys while it drives the desktop with synthetic
// input: all of them off, then the 21 built-in ones back (the developer keys wait for the next
// sign-in). The run works on a worker; the hot keys live on the main loop, where presses are
// dispatched from the same tables and where the only X connection that grabs keys is used, so
// both steps are posted there and waited for. Callable from any thread; from the main loop they
// run at once.
class HotKeySuspension {
public:
    HotKeySuspension(MainLoop& loop, KeyboardShortcutsManager& manager)
        : loop_(loop), manager_(manager) {}

    // Each returns once done; throws CancelledError when `token` is cancelled before (shut-down:
    // the loop that would run the step is winding down).
    void suspend(const CancellationToken& token);
    void restore(const CancellationToken& token);

    // Suspended for its lifetime: the built-in hot keys come back on every way out.
    class Scope {
    public:
        Scope(HotKeySuspension& suspension, CancellationToken token);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        HotKeySuspension& suspension_;
        CancellationToken token_;
    };

private:
    void onMainLoop(const CancellationToken& token, std::function<void()> step);

    MainLoop& loop_;
    KeyboardShortcutsManager& manager_;
    Lifetime lifetime_;
};

}  // namespace velko::hotkeys
