#pragma once

#include <memory>
#include <string>

#include "automation/ClaudeAutomationManager.h"
#include "hotkeys/AutomationAgent.h"
#include "hotkeys/HotKeySuspension.h"
#include "platform/input/XTestSyntheticInput.h"

namespace velko {

// The automation test keys' agent: the desktop-automation manager on XTest input, pausing the
// application's hot keys through their suspension. One per test, made on the test's worker.
class DesktopAutomationAgent final : public hotkeys::AutomationAgent {
public:
    // Fills the manager's dependencies around the pause and the input this agent holds.
    using Assemble = std::function<automation::ClaudeAutomationManager::Dependencies(
        automation::HotKeyPause&, SyntheticInput&)>;

    // `stop` runs on the main loop when the user presses Escape during the run.
    DesktopAutomationAgent(hotkeys::HotKeySuspension& hotKeys, const CancellationToken& token,
                           std::function<void()> stop, const Assemble& assemble);

    hotkeys::ClaudeAutomationResponse executeAutomation(const std::string& command,
                                                        const std::string& context) override;
    hotkeys::ClaudeAutomationResponse runAgentLoop(const std::string& task) override;
    std::string testSimpleClick() override;

private:
    struct Pause final : automation::HotKeyPause {
        Pause(hotkeys::HotKeySuspension& suspension, CancellationToken token,
              std::function<void()> stop)
            : suspension_(suspension), token_(std::move(token)), stop_(std::move(stop)) {}
        void suspendHotKeys() override { suspension_.suspend(token_, stop_); }
        void restoreHotKeys() override { suspension_.restore(); }
        hotkeys::HotKeySuspension& suspension_;
        CancellationToken token_;
        std::function<void()> stop_;
    };

    // XTest input whose Escape reaches the desktop: while a run holds Escape to stop it, the
    // model's own Escape would otherwise be taken for the user's and stop the run.
    struct Input final : SyntheticInput {
        Input(hotkeys::HotKeySuspension& suspension, CancellationToken token)
            : suspension_(suspension), token_(std::move(token)) {}
        bool isAvailable() override { return xtest_.isAvailable(); }
        bool moveTo(int x, int y) override { return xtest_.moveTo(x, y); }
        bool setButton(MouseButton button, bool down) override {
            return xtest_.setButton(button, down);
        }
        bool scrollWheel(int down, int right) override { return xtest_.scrollWheel(down, right); }
        bool canType(char32_t character) override { return xtest_.canType(character); }
        bool typeCharacter(char32_t character) override { return xtest_.typeCharacter(character); }
        bool pressKey(const std::string& keysymName, bool withControl) override;
        hotkeys::HotKeySuspension& suspension_;
        CancellationToken token_;
        XTestSyntheticInput xtest_;
    };

    Pause pause_;
    Input input_;
    automation::ClaudeAutomationManager manager_;
};

}  // namespace velko
