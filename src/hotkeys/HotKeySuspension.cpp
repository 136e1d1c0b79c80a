#include "hotkeys/HotKeySuspension.h"

#include "platform/Clock.h"
#include "platform/Future.h"
#include "platform/Log.h"

namespace velko::hotkeys {

void HotKeySuspension::suspend(const CancellationToken& token) {
    onMainLoop(token, [this] {
        Log::print("🚫 [AUTOMATION] Temporarily disabling Velko shortcuts...");
        manager_.unregisterShortcuts();
    });
}

void HotKeySuspension::restore(const CancellationToken& token) {
    onMainLoop(token, [this] {
        Log::print("✅ [AUTOMATION] Re-enabling Velko shortcuts...");
        manager_.registerShortcuts();
    });
}

void HotKeySuspension::onMainLoop(const CancellationToken& token, std::function<void()> step) {
    if (loop_.isMainThread()) {
        step();
        return;
    }
    Promise<void> done;
    loop_.post(lifetime_.guard([done, step = std::move(step)]() mutable { fulfil(done, step); }));
    // No limit but the token: the main loop runs as long as Velko does.
    done.future().getWithin(Clock::system(), std::chrono::hours(24 * 365), token);
}

HotKeySuspension::Scope::Scope(HotKeySuspension& suspension, CancellationToken token)
    : suspension_(suspension), token_(std::move(token)) {
    suspension_.suspend(token_);
}

HotKeySuspension::Scope::~Scope() {
    try {
        suspension_.restore(token_);
    } catch (const std::exception& e) {
        Log::print(std::string("⚠️ [AUTOMATION] Shortcuts not re-enabled: ") + e.what());
    }
}

}  // namespace velko::hotkeys
