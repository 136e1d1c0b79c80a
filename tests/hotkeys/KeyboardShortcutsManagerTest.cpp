/*
 * Checks the hot-key manager against a fake key device, the test environment's loop and log, and
 * an error manager. It covers three things. The first is parsing key strings into modifiers and
 * key codes, and the signature into its four-letter code. The second is registering the built-in
 * and custom keys, with their failures and reports. The third is turning presses into built-in or
 * custom actions. Presses reach the actions only after the loop has turned, so most tests run the
 * loop before checking.
 */
#include "hotkeys/KeyboardShortcutsManager.h"

#include <gtest/gtest.h>

#include "platform/hotkeys/TestHotKeyDevice.h"
#include "support/TestEnvironment.h"

namespace velko::hotkeys {
namespace {

// Key combinations are written as key code first, then modifiers, the reverse of the order in the
// parse table below.
constexpr KeyCombination kCommandOptionC{8, 2304};
constexpr KeyCombination kCommandSlash{44, 256};

// Records each built-in shortcut handed to the built-in action, so a test can check which key
// reached it.
struct ManagerFixture : ::testing::Test {
    test::TestEnvironment env;
    TestHotKeyDevice device;
    ErrorManager errors{env.loop};
    KeyboardShortcutsManager manager{{env.loop, device, errors}};
    std::vector<GlobalShortcut> performed;

    void SetUp() override {
        manager.setBuiltInAction(
            [this](GlobalShortcut shortcut) { performed.push_back(shortcut); });
    }

    // The device press alone runs nothing; running the loop until idle lets the queued dispatch
    // happen.
    void press(KeyCombination keys) {
        device.press(keys);
        env.loop.runUntilIdle();
    }
};

TEST(KeyStrings, ParseToTheModifiersAndKeyCodeOfTheirSymbols) {
    struct Case {
        const char* keyString;
        std::uint32_t modifiers;
        std::int64_t keyCode;
    };
    // Modifier symbols count whatever their order or repeats: "⌥⌘⌘x" gives the same modifiers as
    // "⌘⌥". An unreadable key ("?", "P3", a bare "⌘⌥", or a letter before "⌘") gives key code 0,
    // the same code as A, which the overlap test relies on.
    const Case cases[] = {
        {"⌘⌥C", 2304, 8},  {"⌘⌥⌃T", 6400, 17},  {"⌘⌥⌫", 2304, 51}, {"⌘⇧↩", 768, 0},
        {"", 0, 0},        {"⌘⌥⌃P3", 6400, 20}, {"c", 0, 8},       {"⌘⌥1", 2304, 18},
        {"⌘⌥⌃?", 6400, 0}, {"⌘⌥", 2304, 0},     {"C⌘", 256, 0},    {"⌥⌘⌘x", 2304, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyString);
        EXPECT_EQ(KeyboardShortcutsManager::parseModifiers(c.keyString), c.modifiers);
        EXPECT_EQ(KeyboardShortcutsManager::parseKeyCode(c.keyString), c.keyCode);
    }
}

TEST(KeyStrings, TheSignatureIsTheBigEndianCodeOfItsLetters) {
    EXPECT_EQ(fourCharCode("TRNK"), 0x54524E4BU);
    // An empty string gives 0.
    EXPECT_EQ(fourCharCode(""), 0U);
}

// The second registration drops the custom key and re-grabs only the 21 built-ins; the device's
// grab count stays at 21, not 42.
TEST_F(ManagerFixture, RegistersTheTwentyOneBuiltInKeysAndOnlyThoseOnASecondRegistration) {
    manager.registerShortcuts();
    manager.addCustomShortcut("⌘⌥C", [] {});
    manager.registerShortcuts();

    EXPECT_EQ(manager.registeredHotKeys().size(), 21U);
    EXPECT_TRUE(manager.customShortcuts().empty());
    EXPECT_TRUE(manager.isHandlerInstalled());
    EXPECT_EQ(device.grabCount(), 21U);
    EXPECT_TRUE(env.log.contains(
        "KeyboardShortcutsManager: Registering ⌘⇧↩: Ask AI (Detailed Analysis) with ID 4, "
        "KeyCode: 36, Modifiers: 768"));
    EXPECT_TRUE(errors.recentErrors().empty());
}

TEST_F(ManagerFixture, UnregisteringAFreshManagerSaysNothing) {
    manager.unregisterShortcuts();
    EXPECT_TRUE(env.log.lines().size() == 1);  // the initialisation line only
    EXPECT_TRUE(errors.recentErrors().empty());
}

// Custom IDs start at 1000, and each attempt takes one, refused or not: ⌘⌥⌃A gets 1000, ⌘⌥⌃? 1001
// (refused as a copy of ⌘⌥⌃A), ⌘S 1002 (refused as a built-in key), so ⌘⌥C gets 1003. Only two are
// kept.
TEST_F(ManagerFixture, ACombinationIsHeldOnceAndARefusedOneStillUsesUpItsId) {
    manager.registerShortcuts();
    bool first = false;
    bool second = false;
    manager.addCustomShortcut("⌘⌥⌃A", [&] { first = true; });
    manager.addCustomShortcut("⌘⌥⌃?", [&] { second = true; });  // also ⌘⌥⌃A
    manager.addCustomShortcut("⌘S", [] {});                     // a built-in key
    manager.addCustomShortcut("⌘⌥C", [] {});

    EXPECT_TRUE(env.log.contains("Failed to register custom shortcut ⌘⌥⌃?. Status: -9878"));
    EXPECT_TRUE(env.log.contains("Successfully registered custom shortcut ⌘⌥C with ID 1003"));
    EXPECT_EQ(manager.customShortcuts().size(), 2U);
    press({0, 6400});
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    press(kCommandSlash);
    EXPECT_EQ(performed, std::vector<GlobalShortcut>{GlobalShortcut::toggleVisibility});
}

TEST_F(ManagerFixture, AKeyHeldByAnotherProgramFailsWithTwoReports) {
    device.heldElsewhere.push_back(kCommandSlash);
    manager.registerShortcuts();
    env.loop.runUntilIdle();

    EXPECT_TRUE(env.log.contains(
        "KeyboardShortcutsManager: FAILED to register hot key ⌘/: Toggle Visibility. Status: "
        "-9878. This shortcut will NOT work."));
    // The summary warning comes first, then one report for the key that failed.
    ASSERT_EQ(errors.recentErrors().size(), 2U);
    const auto& summary = errors.recentErrors()[0];
    EXPECT_EQ(summary.code, 5001);
    EXPECT_EQ(summary.severity, ErrorSeverity::warning);
    EXPECT_EQ(summary.message, "1 of 21 keyboard shortcuts failed to register");
    EXPECT_EQ(errors.recentErrors()[1].message,
              "Failed to register keyboard shortcut: Super+/: Toggle Visibility");
    EXPECT_EQ(manager.registeredHotKeys().size(), 20U);
}

TEST_F(ManagerFixture, WithNoDisplayToListenToTheCriticalReportTellsShortcutsAreUnavailable) {
    device.installStatus = hot_key_status::eventInternalErr;
    manager.registerShortcuts();
    env.loop.runUntilIdle();

    EXPECT_TRUE(env.log.contains(
        "KeyboardShortcutsManager: CRITICAL - Failed to install global event handler. Status: "
        "-9868"));
    ASSERT_EQ(errors.recentErrors().size(), 1U);
    EXPECT_EQ(errors.recentErrors()[0].code, 5002);
    EXPECT_EQ(errors.recentErrors()[0].severity, ErrorSeverity::critical);
    EXPECT_EQ(errors.recentErrors()[0].recoverySuggestion,
              "Keyboard shortcuts will not be available. Please restart the application.");
    EXPECT_EQ(device.grabCount(), 0U);
}

TEST_F(ManagerFixture, PressesAreDispatchedOnALaterTurnOfTheLoop) {
    manager.registerShortcuts();
    int custom = 0;
    manager.addCustomShortcut("⌘⌥C", [&] { ++custom; });
    device.press(kCommandOptionC);
    EXPECT_EQ(custom, 0);
    env.loop.runUntilIdle();
    EXPECT_EQ(custom, 1);
    EXPECT_TRUE(env.log.contains("🔥 [SHORTCUTS] Executing ChromaDB test shortcut (⌘⌥C)"));
    EXPECT_TRUE(env.log.contains("KeyboardShortcutsManager: Executed custom action for ID 1000"));
}

TEST_F(ManagerFixture, IdsOutsideTheTablesAndForeignSignaturesAreNotDispatched) {
    manager.registerShortcuts();
    const std::uint32_t ours = fourCharCode("TRNK");
    // ID 5 is the simple Ask AI key. IDs 999 and 0 fall outside both tables. ID 1000 is in the
    // custom range, but no custom key was added.
    manager.dispatchHotKey({ours, 5});
    manager.dispatchHotKey({ours, 999});
    manager.dispatchHotKey({ours, 0});
    manager.dispatchHotKey({ours, 1000});
    EXPECT_EQ(performed, std::vector<GlobalShortcut>{GlobalShortcut::askAISimple});
    EXPECT_TRUE(env.log.contains("KeyboardShortcutsManager: Unknown hotkey ID: 999"));
    EXPECT_TRUE(env.log.contains("KeyboardShortcutsManager: Unknown hotkey ID: 0"));
    EXPECT_TRUE(env.log.contains("KeyboardShortcutsManager: No custom action found for ID 1000"));

    // A foreign signature is refused at once and queues nothing, so running the loop adds no
    // action.
    EXPECT_EQ(manager.handleHotKeyEvent({fourCharCode("ABCD"), 1}),
              hot_key_status::eventNotHandledErr);
    env.loop.runUntilIdle();
    EXPECT_EQ(performed.size(), 1U);
}

TEST_F(ManagerFixture, UnregisteringDropsEveryKeyAndTheHandlerButNotTheIdCounter) {
    manager.registerShortcuts();
    manager.addCustomShortcut("⌘⌥C", [] {});
    manager.unregisterShortcuts();
    EXPECT_EQ(device.grabCount(), 0U);
    EXPECT_FALSE(device.listening());
    EXPECT_TRUE(
        env.log.contains("KeyboardShortcutsManager: Global event handler removed successfully."));
    // One custom key used ID 1000; unregistering leaves the counter at 1001.
    EXPECT_EQ(manager.nextCustomShortcutID(), 1001);
}

}  // namespace
}  // namespace velko::hotkeys
