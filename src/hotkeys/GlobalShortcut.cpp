/*
 * Maps each built-in GlobalShortcut to its key code, modifier mask and display name through one
 * table indexed by raw value minus one, and lists or checks the raw values. Only
 * globalShortcutFromRaw tests a range; the other lookups expect one of the 21 declared cases.
 */
#include "hotkeys/GlobalShortcut.h"

namespace velko::hotkeys {

namespace {

struct ShortcutRow {
    std::int64_t keyCode;
    std::uint32_t modifiers;
    std::string_view displayName;
};

// The command mask alone; the 768 below adds the shift mask (256 + 512) for the only two-modifier
// entry.
constexpr std::uint32_t kCommandOnly = 256;

// In raw-value order, from 1.
constexpr std::array<ShortcutRow, globalShortcutCount> kShortcutRows{{
    {44, kCommandOnly, "⌘/: Toggle Visibility"},
    {15, kCommandOnly, "⌘R: Dismiss All/Panel"},
    {1, kCommandOnly, "⌘S: Show Settings"},
    {36, 768, "⌘⇧↩: Ask AI (Detailed Analysis)"},
    {36, kCommandOnly, "⌘↩: Ask AI (Quick Help)"},
    {17, kCommandOnly, "⌘T: Test GPT-4"},
    {45, kCommandOnly, "⌘N: Test Network"},
    {18, kCommandOnly, "⌘1: Test Basic Panel"},
    {19, kCommandOnly, "⌘2: Test Panel History"},
    {20, kCommandOnly, "⌘3: Test Tip Types"},
    {21, kCommandOnly, "⌘4: Test Panel Persistence"},
    {23, kCommandOnly, "⌘5: Test Ask AI Integration"},
    {22, kCommandOnly, "⌘6: Test Speech-to-Text"},
    {26, kCommandOnly, "⌘7: Test Microphone"},
    {28, kCommandOnly, "⌘8: Test Claude (Simple)"},
    {25, kCommandOnly, "⌘9: Test Claude (Integration)"},
    {29, kCommandOnly, "⌘0: Validate API Key"},
    {4, kCommandOnly, "⌘H: Test Computer Control"},
    {35, kCommandOnly, "⌘P: Test Aggressive Claude Execution"},
    {8, kCommandOnly, "⌘C: Test Calendar Complete"},
    {3, kCommandOnly, "⌘F: Test Fixed Automation"},
}};

// Raw values start at 1, so askAIDetailed (raw 4) reads row 3 and gets key code 36 with mask 768.
const ShortcutRow& row(GlobalShortcut shortcut) {
    return kShortcutRows[static_cast<std::size_t>(rawValue(shortcut) - 1)];
}

std::array<GlobalShortcut, globalShortcutCount> makeAll() {
    std::array<GlobalShortcut, globalShortcutCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<GlobalShortcut>(i + 1);
    return all;
}

}  // namespace

const std::array<GlobalShortcut, globalShortcutCount>& allGlobalShortcuts() {
    // Initialised once on the first call, even with concurrent callers, as C++ guarantees for
    // function-local statics; every caller gets the same array.
    static const auto all = makeAll();
    return all;
}

std::optional<GlobalShortcut> globalShortcutFromRaw(std::int64_t raw) {
    // Example: 0 and 22 give nothing, 21 gives testFixedAutomation.
    if (raw < 1 || raw > static_cast<std::int64_t>(globalShortcutCount)) return std::nullopt;
    return static_cast<GlobalShortcut>(raw);
}

KeyCombination keyCombination(GlobalShortcut shortcut) {
    return {row(shortcut).keyCode, row(shortcut).modifiers};
}

std::string_view displayName(GlobalShortcut shortcut) {
    return row(shortcut).displayName;
}

}  // namespace velko::hotkeys
