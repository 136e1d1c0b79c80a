#include "hotkeys/HotKeySuspension.h"

#include "platform/Log.h"
#include "platform/MainThread.h"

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
    runOnMainAndWait(loop_, lifetime_.guard(std::move(step)), token);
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
