/*
 * Owns every hot key Velko grabs through a HotKeyDevice: the built-in GlobalShortcuts, custom
 * shortcuts described by strings, and the Escape stop key, plus the one device handler they all
 * share. The tables live on the main loop; the device callback only sorts presses by signature and
 * posts the work back there. Built-ins use their raw value as id, custom shortcuts take increasing
 * ids, and the stop key has its own signature, which is how handleHotKeyEvent and dispatchHotKey
 * tell them apart. registerShortcuts always starts from an empty state, so custom shortcuts must
 * be added after it. Most failures are also passed to the error handler with codes 5001 or 5002.
 */
#include "hotkeys/KeyboardShortcutsManager.h"

#include "platform/Log.h"
#include "platform/MainLoopAffinity.h"
#include "platform/hotkeys/AnsiKeys.h"
#include "platform/text/KeyNames.h"
#include "platform/text/Text.h"

namespace velko::hotkeys {

namespace {

// Separate bits, so several glyphs add up: ⌘⌥ is 256 + 2048 = 2304.
constexpr std::uint32_t kCommandMask = 256;
constexpr std::uint32_t kShiftMask = 512;
constexpr std::uint32_t kOptionMask = 2048;
constexpr std::uint32_t kControlMask = 4096;

void say(const std::string& text) {
    Log::print("KeyboardShortcutsManager: " + text);
}

// The UTF-16 code units of a UTF-8 text.
std::vector<std::uint32_t> utf16Units(const std::string& text) {
    std::vector<std::uint32_t> units;
    for (const auto& character : Text::characters(text)) {
        for (std::size_t i = 0; i < character.size();) {
            const auto lead = static_cast<unsigned char>(character[i]);
            // The length comes from the lead byte alone; 0x3F >> (length - 1) keeps the lead's
            // payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
            const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            std::uint32_t point = length == 1 ? lead : lead & (0x3FU >> (length - 1));
            // The bound stops at the end of the character, so a cut-short sequence yields the bits
            // it has instead of reading past it.
            for (int k = 1; k < length && i + k < character.size(); ++k) {
                point = (point << 6) | (static_cast<unsigned char>(character[i + k]) & 0x3FU);
            }
            i += static_cast<std::size_t>(length);
            if (point < 0x10000) {
                units.push_back(point);
            } else {
                // Code points above U+FFFF become a surrogate pair: U+1F600 gives 0xD83D, then
                // 0xDE00.
                units.push_back(0xD800 + ((point - 0x10000) >> 10));
                units.push_back(0xDC00 + ((point - 0x10000) & 0x3FF));
            }
        }
    }
    return units;
}

}  // namespace

std::uint32_t fourCharCode(const std::string& text) {
    std::uint32_t code = 0;
    // Each unit shifts the code one byte left, so four ASCII characters pack big-endian: "TRNK"
    // gives 0x54524E4B. Longer text keeps only the low 32 bits, through unsigned wrap-around.
    for (const std::uint32_t unit : utf16Units(text)) code = code * 256 + unit;
    return code;
}

KeyboardShortcutsManager::KeyboardShortcutsManager(Dependencies dependencies)
    : loop_(dependencies.loop), device_(dependencies.device), errors_(dependencies.errors) {
    say("Initialized with Smart Panel integration.");
}

void KeyboardShortcutsManager::setBuiltInAction(std::function<void(GlobalShortcut)> action) {
    builtInAction_ = std::move(action);
}

std::uint32_t KeyboardShortcutsManager::signature() {
    // Computed once. Built-in and custom keys share this signature; the stop key's differs, so a
    // press of Escape is recognised before its id is read.
    static const std::uint32_t code = fourCharCode("TRNK");
    return code;
}

std::uint32_t KeyboardShortcutsManager::stopKeySignature() {
    static const std::uint32_t code = fourCharCode("STOP");
    return code;
}

// --- Registering --------------------------------------------------------------------------------

void KeyboardShortcutsManager::registerShortcuts() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    say("Registering shortcuts with enhanced Ask AI functionality...");
    // Starts from nothing: built-ins, custom shortcuts and the stop key are dropped and the
    // handler removed. A repeat call therefore never meets the exists error from holds, and custom
    // shortcuts added earlier are gone.
    unregisterShortcuts();
    const int status = installHandler();
    if (status != hot_key_status::noErr) {
        say("CRITICAL - Failed to install global event handler. Status: " + std::to_string(status));
        report(5002, ErrorSeverity::critical, "Failed to install global shortcut handler",
               "Keyboard shortcuts will not be available. Please restart the application.");
        // On this path nothing at all is registered, since everything was dropped above.
        return;
    }
    say("Global event handler installed successfully.");
    int failed = 0;
    for (const GlobalShortcut shortcut : allGlobalShortcuts()) {
        if (!registerShortcut(shortcut)) ++failed;
    }
    say("Finished registering shortcuts. Enhanced Ask AI shortcuts are ready.");
    if (failed == 0) return;
    const int total = static_cast<int>(globalShortcutCount);
    // Each failure was already reported by registerShortcut; this adds a summary. For example, 3
    // failures give "3 of 21 …" as a warning, and all 21 give an error.
    report(5001, failed == total ? ErrorSeverity::error : ErrorSeverity::warning,
           std::to_string(failed) + " of " + std::to_string(total) +
               " keyboard shortcuts failed to register",
           "Some keyboard commands may not work. Try restarting the application.");
}

int KeyboardShortcutsManager::installHandler() {
    // The flag is set only on success, so a failed install is retried on the next call, while a
    // second install is skipped.
    if (handlerInstalled_) return hot_key_status::noErr;
    const int status = device_.installHandler(lifetime_.guard(
        [this](HotKeyID hotKeyID) { static_cast<void>(handleHotKeyEvent(hotKeyID)); }));
    handlerInstalled_ = status == hot_key_status::noErr;
    return status;
}

bool KeyboardShortcutsManager::registerShortcut(GlobalShortcut shortcut) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    const KeyCombination keys = keyCombination(shortcut);
    const std::string name(displayName(shortcut));
    say("Registering " + name + " with ID " + std::to_string(rawValue(shortcut)) + ", KeyCode: " +
        std::to_string(keys.keyCode) + ", Modifiers: " + std::to_string(keys.modifiers));
    // The raw value is the id, which dispatchHotKey maps back with globalShortcutFromRaw.
    const auto registration = registerCombination(keys, rawValue(shortcut));
    if (registration.status == hot_key_status::noErr) {
        say("SUCCESSFULLY registered hot key " + name +
            ". Ref: " + std::to_string(registration.ref));
        registeredHotKeys_[shortcut] = registration.ref;
        return true;
    }
    say("FAILED to register hot key " + name + ". Status: " + std::to_string(registration.status) +
        ". This shortcut will NOT work.");
    report(5001, ErrorSeverity::warning,
           "Failed to register keyboard shortcut: " + KeyNames::inText(name),
           "This keyboard command will not be available. Try restarting the application.");
    // Erased so that unregisterAll never passes a ref for a key that was not registered.
    registeredHotKeys_.erase(shortcut);
    return false;
}

void KeyboardShortcutsManager::addCustomShortcut(const std::string& keyString,
                                                 std::function<void()> action) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    say("Adding custom shortcut " + keyString);
    const std::uint32_t modifiers = parseModifiers(keyString);
    const std::int64_t keyCode = parseKeyCode(keyString);
    // The id is taken even if registration fails; ids only ever increase, so none is reused while
    // this manager lives.
    const std::int64_t id = nextCustomShortcutID_++;
    const auto registration = registerCombination({keyCode, modifiers}, id);
    if (registration.status != hot_key_status::noErr) {
        say("Failed to register custom shortcut " + keyString +
            ". Status: " + std::to_string(registration.status));
        // A refused custom shortcut is only logged, not reported, and its action is dropped.
        return;
    }
    // Keyed by the string; a second string for the same combination never gets here, because
    // registerCombination refuses it.
    customShortcuts_[keyString] =
        CustomShortcut{id, keyCode, modifiers, std::move(action), registration.ref};
    say("Successfully registered custom shortcut " + keyString + " with ID " + std::to_string(id));
}

void KeyboardShortcutsManager::holdStopKey(std::function<void()> stop) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    // Already held: the new stop is ignored and the first one stays.
    if (stopKeyRef_) return;
    // Needed because suspending unregisters everything, the handler included.
    int status = installHandler();
    if (status == hot_key_status::noErr) {
        const auto registration =
            device_.registerHotKey({ansi_keys::escape, 0}, HotKeyID{stopKeySignature(), 1});
        status = registration.status;
        stopKeyRef_ = registration.ref;
    }
    if (status != hot_key_status::noErr) {
        Log::print("⚠️ [AUTOMATION] Escape cannot stop this run (status " +
                   std::to_string(status) + "): use Stop Automation in the tray menu");
        return;
    }
    // Set only on success, so handleHotKeyEvent treats Escape as a stop only while its
    // registration stands.
    stopAction_ = std::move(stop);
    Log::print("⏹️ [AUTOMATION] Press Escape to stop the run");
}

void KeyboardShortcutsManager::releaseStopKey() {
    // The status is ignored, and the ref and action are cleared anyway; a press already posted
    // keeps its own copy of the action.
    if (stopKeyRef_) static_cast<void>(device_.unregisterHotKey(stopKeyRef_));
    stopKeyRef_ = 0;
    stopAction_ = nullptr;
}

// A linear scan of both tables; the stop key is not included.
bool KeyboardShortcutsManager::holds(KeyCombination keys) const {
    for (const auto& [shortcut, ref] : registeredHotKeys_) {
        if (keyCombination(shortcut) == keys) return true;
    }
    for (const auto& [keyString, custom] : customShortcuts_) {
        if (KeyCombination{custom.keyCode, custom.modifiers} == keys) return true;
    }
    return false;
}

// The device would let Velko grab a combination twice; a combination is held once.
HotKeyDevice::Registration KeyboardShortcutsManager::registerCombination(KeyCombination keys,
                                                                         std::int64_t id) {
    if (holds(keys)) return {hot_key_status::eventHotKeyExistsErr, 0};
    return device_.registerHotKey(keys, HotKeyID{signature(), static_cast<std::uint32_t>(id)});
}

// --- Unregistering ------------------------------------------------------------------------------

void KeyboardShortcutsManager::unregisterShortcuts() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    // With nothing held, this returns without logging or calling the device.
    if (registeredHotKeys_.empty() && customShortcuts_.empty() && !handlerInstalled_ &&
        !stopKeyRef_) {
        return;
    }
    say("Unregistering shortcuts...");
    const int failed = unregisterAll();
    removeHandler();
    if (failed == 0) return;
    report(5001, ErrorSeverity::info,
           "Failed to unregister " + std::to_string(failed) + " keyboard shortcuts",
           "This is usually benign and will be resolved when the application restarts.");
}

int KeyboardShortcutsManager::unregisterAll() {
    int failed = 0;
    for (const auto& [shortcut, ref] : registeredHotKeys_) {
        if (!ref) continue;
        const int status = device_.unregisterHotKey(ref);
        if (status == hot_key_status::noErr) continue;
        say("Failed to unregister hotkey " + std::string(displayName(shortcut)) +
            ". Status: " + std::to_string(status));
        ++failed;
    }
    for (const auto& [keyString, custom] : customShortcuts_) {
        if (!custom.hotKeyRef) continue;
        const int status = device_.unregisterHotKey(custom.hotKeyRef);
        if (status == hot_key_status::noErr) continue;
        say("Failed to unregister custom hotkey " + keyString +
            ". Status: " + std::to_string(status));
        ++failed;
    }
    // Both tables are cleared even for refs that failed to unregister, so those refs are
    // forgotten.
    registeredHotKeys_.clear();
    customShortcuts_.clear();
    releaseStopKey();
    return failed;
}

void KeyboardShortcutsManager::removeHandler() {
    if (!handlerInstalled_) return;
    // Cleared before the call, so after a failed removal installHandler will try a fresh install.
    handlerInstalled_ = false;
    const int status = device_.removeHandler();
    if (status == hot_key_status::noErr) {
        say("Global event handler removed successfully.");
        return;
    }
    say("Failed to remove global event handler. Status: " + std::to_string(status));
    report(5002, ErrorSeverity::warning, "Failed to remove global shortcut handler",
           "This may cause issues with keyboard shortcuts. Please restart the application if you "
           "experience problems.");
}

// --- Parsing ------------------------------------------------------------------------------------

std::uint32_t KeyboardShortcutsManager::parseModifiers(const std::string& keyString) {
    say("Parsing modifiers from: '" + keyString + "'");
    struct Symbol {
        const char* glyph;
        std::uint32_t mask;
        const char* name;
    };
    static constexpr Symbol symbols[] = {{"⌘", kCommandMask, "CMD"},
                                         {"⌥", kOptionMask, "OPTION"},
                                         {"⇧", kShiftMask, "SHIFT"},
                                         {"⌃", kControlMask, "CONTROL"}};
    std::uint32_t modifiers = 0;
    for (const auto& symbol : symbols) {
        // Each glyph is searched for anywhere in the string and counted once, so order does not
        // matter: "⌘⌥⌃T" gives 256 + 2048 + 4096 = 6400.
        if (keyString.find(symbol.glyph) == std::string::npos) continue;
        modifiers += symbol.mask;
        say(std::string("Added ") + symbol.name + " modifier");
    }
    say("Final modifiers value: " + std::to_string(modifiers));
    return modifiers;
}

std::int64_t KeyboardShortcutsManager::parseKeyCode(const std::string& keyString) {
    say("Parsing key code from: '" + keyString + "'");
    // The delete glyph wins wherever it stands, before the last character is looked at.
    if (keyString.find("⌫") != std::string::npos) {
        say("Detected DELETE key");
        return ansi_keys::deleteKey;
    }
    if (keyString.empty()) {
        say("No key character found, defaulting to A");
        return 0;
    }
    // Only the last character names the key: "⌘⌥⌃P3" gives 3. Anything that is not a single byte
    // after uppercasing, or that ansiKeyCode does not know, gives 0.
    const std::string character = Text::suffix(keyString, 1);
    say("Detected key character: '" + character + "'");
    const std::string upper = Text::uppercased(character);
    const auto code = upper.size() == 1 ? ansiKeyCode(upper[0]) : std::nullopt;
    if (!code) say("Unknown key '" + character + "', defaulting to A");
    say("Mapped to key code: " + std::to_string(code.value_or(0)));
    return code.value_or(0);
}

// --- Presses ------------------------------------------------------------------------------------

int KeyboardShortcutsManager::handleHotKeyEvent(HotKeyID hotKeyID) {
    say("Received HotKeyID signature: " + std::to_string(hotKeyID.signature) +
        ", ID: " + std::to_string(hotKeyID.id));
    // An Escape press with no stop action set falls through to the signature check below and is
    // answered as not handled.
    if (hotKeyID.signature == stopKeySignature() && stopAction_) {
        loop_.post(lifetime_.guard([stop = stopAction_] { stop(); }));
        return hot_key_status::noErr;
    }
    if (hotKeyID.signature != signature()) {
        say("Hotkey event received, but signature does not match. Ignoring.");
        return hot_key_status::eventNotHandledErr;
    }
    // Only the id travels to the main loop; the tables are read there, not in the device callback.
    loop_.post(lifetime_.guard([this, hotKeyID] { dispatchHotKey(hotKeyID); }));
    return hot_key_status::noErr;
}

void KeyboardShortcutsManager::dispatchHotKey(HotKeyID hotKeyID) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    const std::int64_t id = hotKeyID.id;
    // Ids 1 to 21 are built-ins; any other id below firstCustomShortcutID belongs to no key.
    if (const auto shortcut = globalShortcutFromRaw(id)) {
        say("Dispatching standard action for " + std::string(displayName(*shortcut)));
        if (builtInAction_) builtInAction_(*shortcut);
        return;
    }
    if (id < firstCustomShortcutID) {
        say("Unknown hotkey ID: " + std::to_string(id));
        return;
    }
    say("Dispatching custom action for ID " + std::to_string(id));
    // A linear search, because the table is keyed by string; a press posted before a
    // re-registration may find its id gone.
    const CustomShortcut* custom = customShortcut(customShortcuts_, id);
    if (!custom) {
        say("No custom action found for ID " + std::to_string(id));
        return;
    }
    say("Found custom shortcut with ID " + std::to_string(id));
    if (const auto it = customShortcuts_.find("⌘⌥C");
        it != customShortcuts_.end() && it->second.id == id) {
        Log::print("🔥 [SHORTCUTS] Executing ChromaDB test shortcut (⌘⌥C)");
    }
    // A copy: the callback may change the table (a registration drops every custom shortcut).
    const auto action = custom->action;
    // custom is not read after this call, since the action may have changed the table under it.
    if (action) action();
    say("Executed custom action for ID " + std::to_string(id));
}

const KeyboardShortcutsManager::CustomShortcut* KeyboardShortcutsManager::customShortcut(
    const CustomShortcuts& shortcuts, std::int64_t id) {
    for (const auto& [keyString, custom] : shortcuts) {
        if (custom.id == id) return &custom;
    }
    return nullptr;
}

void KeyboardShortcutsManager::report(std::int64_t code, ErrorSeverity severity,
                                      std::string message, std::string suggestion) {
    // The last two fields of VelkoError are left empty.
    errors_.handleError(VelkoError{ErrorDomain::shortcuts, code, severity, std::move(message),
                                   std::move(suggestion), std::nullopt, std::nullopt});
}

}  // namespace velko::hotkeys
