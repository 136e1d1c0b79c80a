#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/hotkeys/HotKeyDevice.h"

namespace velko::hotkeys {

// The built-in hot keys. The raw value is also the key's hot-key id.
enum class GlobalShortcut {
    toggleVisibility = 1,
    dismissCurrentTip,
    showSettings,
    askAIDetailed,
    askAISimple,
    testGPT4,
    testNetwork,
    testBasicPanel,
    testPanelHistory,
    testTipTypes,
    testPersistence,
    testAskAI,
    testSpeechToText,
    testMicrophone,
    testClaudeSimple,
    testClaudeIntegration,
    validateAPIKey,
    testComputerControl,
    testAggressiveClaudeExecution,
    testCalendarComplete,
    testFixedAutomation,
};

inline constexpr std::size_t globalShortcutCount = 21;

// Every case, in declaration order.
const std::array<GlobalShortcut, globalShortcutCount>& allGlobalShortcuts();
// The case of a raw value 1 to 21; nothing for any other.
std::optional<GlobalShortcut> globalShortcutFromRaw(std::int64_t raw);
inline std::int64_t rawValue(GlobalShortcut shortcut) {
    return static_cast<std::int64_t>(shortcut);
}
// Its key and modifiers: ⌘ alone, ⌘⇧ for the detailed Ask AI.
KeyCombination keyCombination(GlobalShortcut shortcut);
// "⌘/: Toggle Visibility", ...: what log lines and error messages call it.
std::string_view displayName(GlobalShortcut shortcut);

}  // namespace velko::hotkeys
