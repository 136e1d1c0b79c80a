#pragma once

#include <optional>
#include <string>

namespace velko {

// The user session's D-Bus, found where the D-Bus libraries look for it. Never started: a bus
// that a library autolaunches behind our back (with a keyring activated on it) outlives Velko
// and can put an unlock prompt on the screen that nobody asked for.
struct SessionBus {
    // DBUS_SESSION_BUS_ADDRESS, else the session's socket in $XDG_RUNTIME_DIR; nothing when
    // there is no bus (an address of "disabled:" counts as none).
    static std::optional<std::string> address();
    // Writes the address found into DBUS_SESSION_BUS_ADDRESS, or "disabled:" when there is
    // none, so that no library of the process goes looking for a bus or starts one. Call before
    // any thread starts.
    static void pinAddress();
};

}  // namespace velko
