#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/ErrorManager.h"
#include "hotkeys/GlobalShortcut.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/hotkeys/HotKeyDevice.h"

namespace velko::hotkeys {

// The four-character code of a text: each UTF-16 unit shifted in after the earlier ones.
std::uint32_t fourCharCode(const std::string& text);

// Velko's system-wide hot keys: the 21 built-in shortcuts and custom ones described by a key
// string such as "⌘⌥C". A press is handed to the main loop, where a built-in shortcut runs its
// action and a custom one its callback. A combination is held at most once: a second registration
// of it is refused, whichever table holds the first. Main loop only; the automation agent reaches
// it through `HotKeySuspension`.
class KeyboardShortcutsManager {
public:
    struct Dependencies {
        MainLoop& loop;
        HotKeyDevice& device;
        ErrorManager& errors;
    };

    struct CustomShortcut {
        std::int64_t id = 0;
        std::int64_t keyCode = 0;
        std::uint32_t modifiers = 0;
        std::function<void()> action;
        HotKeyDevice::Ref hotKeyRef = 0;
    };
    using CustomShortcuts = std::map<std::string, CustomShortcut>;

    static constexpr std::int64_t firstCustomShortcutID = 1000;

    explicit KeyboardShortcutsManager(Dependencies dependencies);
    KeyboardShortcutsManager(const KeyboardShortcutsManager&) = delete;
    KeyboardShortcutsManager& operator=(const KeyboardShortcutsManager&) = delete;

    // What a built-in shortcut does; set once, by the composition root.
    void setBuiltInAction(std::function<void(GlobalShortcut)> action);

    // From nothing: everything unregistered, the handler installed, the 21 built-in shortcuts
    // registered. Custom shortcuts are gone afterwards.
    void registerShortcuts();
    void unregisterShortcuts();
    bool registerShortcut(GlobalShortcut shortcut);
    // The outcome is only logged; a refused string still uses up its id.
    void addCustomShortcut(const std::string& keyString, std::function<void()> action);
    // Escape alone, held while an automation run drives the desktop with every other hot key
    // off: a press runs `stop`. Released by `unregisterShortcuts`, as every hot key is.
    void holdStopKey(std::function<void()> stop);
    // Lets Escape go while every other hot key stays off.
    void releaseStopKey();
    bool holdsStopKey() const { return stopKeyRef_ != 0; }

    static std::uint32_t parseModifiers(const std::string& keyString);
    static std::int64_t parseKeyCode(const std::string& keyString);

    // A press as the device hands it over: queued for the main loop when it is ours.
    int handleHotKeyEvent(HotKeyID hotKeyID);
    void dispatchHotKey(HotKeyID hotKeyID);
    static const CustomShortcut* customShortcut(const CustomShortcuts& shortcuts, std::int64_t id);

    const std::map<GlobalShortcut, HotKeyDevice::Ref>& registeredHotKeys() const {
        return registeredHotKeys_;
    }
    const CustomShortcuts& customShortcuts() const { return customShortcuts_; }
    bool isHandlerInstalled() const { return handlerInstalled_; }
    std::int64_t nextCustomShortcutID() const { return nextCustomShortcutID_; }

private:
    static std::uint32_t signature();
    // The stop key's own signature: its press is never taken for a built-in or custom id.
    static std::uint32_t stopKeySignature();
    int installHandler();
    // Whether a registered hot key, built-in or custom, already holds `keys`.
    bool holds(KeyCombination keys) const;
    HotKeyDevice::Registration registerCombination(KeyCombination keys, std::int64_t id);
    int unregisterAll();
    void removeHandler();
    void report(std::int64_t code, ErrorSeverity severity, std::string message,
                std::string suggestion);

    MainLoop& loop_;
    HotKeyDevice& device_;
    ErrorManager& errors_;
    std::function<void(GlobalShortcut)> builtInAction_;

    bool handlerInstalled_ = false;
    std::map<GlobalShortcut, HotKeyDevice::Ref> registeredHotKeys_;
    CustomShortcuts customShortcuts_;
    std::int64_t nextCustomShortcutID_ = firstCustomShortcutID;
    HotKeyDevice::Ref stopKeyRef_ = 0;
    std::function<void()> stopAction_;
    Lifetime lifetime_;
};

}  // namespace velko::hotkeys
