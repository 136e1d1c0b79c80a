/*
 * Switches the hot keys between normal and automation mode by running steps on the main loop,
 * where suspended_, shutDown_ and stop_ are read and written. suspend drops every hot key and
 * holds Escape. restore re-registers the built-ins, which also lets Escape go. passStopKeyThrough
 * releases Escape around one press and then holds it again.
 */
#include "hotkeys/HotKeySuspension.h"

#include "platform/Future.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

namespace velko::hotkeys {

void HotKeySuspension::suspend(const CancellationToken& token, std::function<void()> stop) {
    const auto step = lifetime_.guard([this, token, stop = std::move(stop)] {
        if (token.isCancelled() || shutDown_) return;
        Log::print("🚫 [AUTOMATION] Temporarily disabling Velko shortcuts...");
        manager_.unregisterShortcuts();
        stop_ = stop;
        manager_.holdStopKey(stop);
        suspended_ = true;
    });
    try {
        runOnMainAndWait(loop_, step, token);
    } catch (const CancelledError&) {
        // The step may have run just before the stop: what it took is given back.
        restore();
        throw;
    }
}

void HotKeySuspension::restore() {
    auto step = lifetime_.guard([this] {
        if (!suspended_ || shutDown_) return;
        suspended_ = false;
        stop_ = nullptr;
        Log::print("✅ [AUTOMATION] Re-enabling Velko shortcuts...");
        // registerShortcuts begins by unregistering everything, which also releases Escape and
        // clears its stop action.
        manager_.registerShortcuts();
    });
    if (loop_.isMainThread()) {
        step();
    } else {
        loop_.post(std::move(step));
    }
}

bool HotKeySuspension::passStopKeyThrough(const CancellationToken& token,
                                          const std::function<bool()>& press) {
    runOnMainAndWait(loop_, lifetime_.guard([this] { manager_.releaseStopKey(); }), token);
    const bool pressed = press();
    runOnMainAndWait(loop_, lifetime_.guard([this] {
        // Escape is held again only if no restore or shut-down happened while the press ran.
        if (suspended_ && !shutDown_ && stop_) manager_.holdStopKey(stop_);
    }),
                     token);
    return pressed;
}

}  // namespace velko::hotkeys
