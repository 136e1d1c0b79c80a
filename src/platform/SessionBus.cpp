/*
 * Finds the session bus without starting one: a set DBUS_SESSION_BUS_ADDRESS wins, else a socket
 * at $XDG_RUNTIME_DIR/bus, and pinAddress() writes the result back for every library to read.
 */
#include "platform/SessionBus.h"

#include <sys/stat.h>

#include <cstdlib>

namespace velko {
namespace {

constexpr const char* kDisabled = "disabled:";

}  // namespace

std::optional<std::string> SessionBus::address() {
    const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (given && *given) {
        // The marker pinAddress() writes reads back as no bus.
        if (std::string(given) == kDisabled) return std::nullopt;
        return given;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::nullopt;
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    // A missing file, or one that is not a socket, means no bus.
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
    return "unix:path=" + socket;
}

void SessionBus::pinAddress() {
    const auto found = address();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", found ? found->c_str() : kDisabled, 1);
}

}  // namespace velko
