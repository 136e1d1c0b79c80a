/*
 * Registers Velko's developer hot keys on a KeyboardShortcutsManager: the built-in set first, then
 * a batch of ⌘⌥⌃ keys, then the ⌘⌥ keys, each batch followed by a printed listing. Small factories
 * turn a log line, a DeveloperActionTarget method or a pair of stub texts into the callback a key
 * runs. The target and the notification center are captured in those callbacks and are only used
 * when a key is pressed. Because the manager refuses a combination it already holds, the first key
 * registered for a combination keeps it.
 */
#include "hotkeys/DeveloperShortcuts.h"

#include "hotkeys/HotKeyNotifications.h"
#include "platform/Log.h"

namespace velko::hotkeys {

namespace {

using Action = void (DeveloperActionTarget::*)();

// The line is kept as a bare pointer, so it must outlive the key; every caller here passes a
// string literal.
std::function<void()> printing(const char* line) {
    return [line] { Log::print(line); };
}

// The null check happens at each press, so the key is grabbed even without a target, and a press
// then does nothing.
std::function<void()> sending(DeveloperActionTarget* target, Action action) {
    return [target, action] {
        if (target) (target->*action)();
    };
}

struct StubTexts {
    const char* pressed;
    const char* removed;
    const Channel<NoPayload>* fallback;
};

// The ⌘⌥C and ⌘⌥M stubs: their tests are gone; without the application they ask the bus.
std::function<void()> testStub(DeveloperActionTarget* target, NotificationCenter& notifications,
                               StubTexts texts) {
    // notifications is captured by reference and must outlive this callback; texts is copied, so
    // its pointers must stay valid, as the literals and inline channels passed here do.
    return [target, &notifications, texts] {
        Log::print(texts.pressed);
        if (!target) {
            Log::print(
                "⚠️ [SHORTCUT] Could not get AppDelegate directly, using notification approach");
            notifications.post(*texts.fallback);
            return;
        }
        Log::print("✅ [SHORTCUT] Got AppDelegate via NSApplication.shared.delegate");
        Log::print(texts.removed);
    };
}

void printLines(std::initializer_list<const char*> lines) {
    for (const char* line : lines) Log::print(line);
}

void registerComprehensiveTestingShortcuts(KeyboardShortcutsManager& manager) {
    // An empty callback still grabs its combination: a press is dispatched and logged by the
    // manager but runs nothing.
    manager.addCustomShortcut("⌘⌥⌃T", [] {});
    manager.addCustomShortcut("⌘⌥E", printing("⚡ [SHORTCUT] Quick Priority 3 test..."));
    manager.addCustomShortcut("⌘⌥R", printing("🎭 [SHORTCUT] Quick Priority 4 test..."));
    manager.addCustomShortcut("⌘⌥⌃C", [] {});
    manager.addCustomShortcut("⌘⌥⌃A", [] {});
    manager.addCustomShortcut("⌘⌥⌃S", [] {});
    manager.addCustomShortcut("⌘⌥⌃G", [] {});
    // Only the last character names the key, so this is ⌘⌥⌃ with 3 (the P counts for nothing) and
    // the next one is ⌘⌥⌃ with 4; the control mask keeps them apart from ⌘⌥3.
    manager.addCustomShortcut("⌘⌥⌃P3",
                              printing("⚡ [SHORTCUT] Running Priority 3 comprehensive test..."));
    manager.addCustomShortcut("⌘⌥⌃P4",
                              printing("🎭 [SHORTCUT] Running Priority 4 comprehensive test..."));
    // Printed whatever the registrations above returned; a refused key shows up only in the
    // manager's own log lines.
    printLines({"✅ [SHORTCUTS] Comprehensive testing shortcuts registered:",
                "   ⌘⌥⌃T  - Full comprehensive test suite", "   ⌘⌥E   - Quick Priority 3 test",
                "   ⌘⌥R   - Quick Priority 4 test", "   ⌘⌥⌃C  - Context storage test",
                "   ⌘⌥⌃A  - Action generation test", "   ⌘⌥⌃S  - Stage detection test",
                "   ⌘⌥⌃G  - Stage coaching test", "   ⌘⌥⌃P3 - Original P3 verification",
                "   ⌘⌥⌃P4 - Original P4 verification"});
}

}  // namespace

void registerTestingShortcuts(KeyboardShortcutsManager& manager, DeveloperActionTarget* target,
                              NotificationCenter& notifications) {
    // This drops every hot key the manager holds, custom ones included, before re-registering the
    // built-ins, so the developer keys must be added after it; each run starts from empty tables
    // and takes new ids.
    manager.registerShortcuts();
    registerComprehensiveTestingShortcuts(manager);
    using T = DeveloperActionTarget;
    // Ends in a character that names no key: the same combination as ⌘⌥⌃A, so it is refused.
    manager.addCustomShortcut("⌘⌥⌃?", sending(target, &T::checkPrioritiesStatus));
    // Without a target this logs a warning and posts runChromaDBTest; with one it logs that it
    // reached the application and that the test was removed.
    manager.addCustomShortcut(
        "⌘⌥C", testStub(target, notifications,
                        {"🔥 [SHORTCUT] ⌘⌥C pressed - Executing ChromaDB integration test",
                         "ℹ️ [SHORTCUT] ChromaDB test methods removed for production",
                         &runChromaDBTest}));
    manager.addCustomShortcut(
        "⌘⌥M",
        testStub(target, notifications,
                 {"🔥 [SHORTCUT] ⌘⌥M pressed - Executing manual conversation storage test",
                  "ℹ️ [SHORTCUT] Manual conversation test methods removed for production",
                  &runManualConversationTest}));
    manager.addCustomShortcut(
        "⌘⌥X",
        printing("ℹ️ [SHORTCUT] Context first coaching test methods removed for production"));
    manager.addCustomShortcut(
        "⌘⌥Q",
        printing("ℹ️ [SHORTCUT] Conversation query test methods removed for production"));
    manager.addCustomShortcut("⌘⌥S", sending(target, &T::checkChromaDBServer));
    // The delete glyph selects the delete key wherever it stands in the string.
    manager.addCustomShortcut("⌘⌥⌫", sending(target, &T::clearAllConversationData));
    manager.addCustomShortcut("⌘⌥V", sending(target, &T::verifyPriority1Completion));
    manager.addCustomShortcut("⌘⌥1", sending(target, &T::quickTestChromaDB));
    manager.addCustomShortcut("⌘⌥2", sending(target, &T::quickTestKeyboardShortcuts));
    manager.addCustomShortcut("⌘⌥3", sending(target, &T::quickTestContextStore));
    manager.addCustomShortcut(
        "⌘⌥D", printing("ℹ️ [SHORTCUT] Stage detection test methods removed for production"));
    manager.addCustomShortcut(
        "⌘⌥T", printing("ℹ️ [SHORTCUT] Stage transitions test methods removed for production"));
    manager.addCustomShortcut(
        "⌘⌥P",
        printing(
            "ℹ️ [SHORTCUT] Stage coaching generation test methods removed for production"));
    manager.addCustomShortcut("⌘⌥I", sending(target, &T::enableStageIntegration));
    manager.addCustomShortcut("⌘⌥⌃F", sending(target, &T::enableStageIntegrationForTesting));
    printLines({"✅ [SHORTCUTS] All Priority 1 testing shortcuts registered",
                "   ⌘⌥C - Test ChromaDB integration", "   ⌘⌥X - Test context-first coaching",
                "   ⌘⌥Q - Test conversation queries", "   ⌘⌥S - Check ChromaDB server",
                "   ⌘⌥V - Verify Priority 1 completion", "   ⌘⌥1 - Quick test ChromaDB",
                "   ⌘⌥2 - Quick test shortcuts", "   ⌘⌥3 - Quick test context store",
                "   ⌘⌥M - Manual conversation storage test", "   ⌘⌥D - Test stage detection",
                "   ⌘⌥T - Test stage transitions", "   ⌘⌥P - Test stage coaching",
                "   ⌘⌥I - Enable stage integration"});
}

}  // namespace velko::hotkeys
