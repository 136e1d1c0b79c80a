#pragma once

#include <cstdint>
#include <functional>

namespace velko {

// A hot key as its owner names it: a four-character signature and an id. The device hands it
// back with every press of the key.
struct HotKeyID {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;
};

// A key and its modifiers in the system's own terms: the virtual key codes of the ANSI keyboard
// (A 0, S 1, Return 36, / 44, Delete 51, ...) and the modifier masks ⌘ 256, ⇧ 512, ⌥ 2048,
// ⌃ 4096. A device maps them to its own keys (⌘ is Super, ⌥ is Alt).
struct KeyCombination {
    std::int64_t keyCode = 0;
    std::uint32_t modifiers = 0;

    bool operator==(const KeyCombination&) const = default;
};

// The statuses hot-key calls answer with; log lines print them as numbers.
namespace hot_key_status {
inline constexpr int noErr = 0;
inline constexpr int eventInternalErr = -9868;       // no keyboard to listen to
inline constexpr int eventNotHandledErr = -9874;     // a press that is not ours
inline constexpr int eventHotKeyExistsErr = -9878;   // the combination is already held
inline constexpr int eventHotKeyInvalidErr = -9879;  // no such key on this keyboard
}  // namespace hot_key_status

// System-wide hot keys: combinations that reach Velko whichever window has the focus. Every call
// is made on the main loop, and presses are delivered there.
class HotKeyDevice {
public:
    using Ref = std::uint64_t;  // a registration; 0 is none
    using PressHandler = std::function<void(HotKeyID)>;
    struct Registration {
        int status = hot_key_status::noErr;
        Ref ref = 0;
    };

    virtual ~HotKeyDevice() = default;

    // Starts listening to the keyboard; presses of registered keys go to `handler`. A status
    // other than noErr means that no press will come (no display to listen to).
    virtual int installHandler(PressHandler handler) = 0;
    // Stops listening; registrations are not touched.
    virtual int removeHandler() = 0;
    // Holds `keys` for this process. eventHotKeyExistsErr when another program holds them.
    virtual Registration registerHotKey(KeyCombination keys, HotKeyID id) = 0;
    virtual int unregisterHotKey(Ref ref) = 0;
};

}  // namespace velko
