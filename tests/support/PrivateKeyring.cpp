#include "support/PrivateKeyring.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace velko::test {

PrivateKeyring::PrivateKeyring() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velko-keyring-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    ::unsetenv("DISPLAY");
    ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    FILE* bus = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    char address[512] = {};
    const bool started =
        bus && std::fgets(address, sizeof address, bus) && std::fscanf(bus, "%d", &busPid_) == 1;
    if (bus) ::pclose(bus);
    if (!started) throw std::runtime_error("the private session bus did not start");
    address[std::strcspn(address, "\n")] = '\0';
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    // A newline is the empty password that creates and unlocks the login keyring.
    if (std::system("echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null") != 0) {
        throw std::runtime_error("the private keyring did not start");
    }
}

void PrivateKeyring::lock() const {
    const int status = std::system(
        "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
        "/org/freedesktop/secrets "
        "org.freedesktop.Secret.Service.Lock "
        "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null");
    if (status != 0) throw std::runtime_error("the private keyring did not lock");
}

// The keyring removes its control folder as the last thing it does when the bus goes.
PrivateKeyring::~PrivateKeyring() {
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
    for (int attempt = 0; attempt < 200 && std::filesystem::exists(folder_ / "keyring");
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace velko::test
