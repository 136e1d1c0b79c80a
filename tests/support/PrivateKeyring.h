#pragma once

#include <sys/types.h>

#include <filesystem>

namespace velko::test {

// A D-Bus session of its own with an unlocked keyring, so that a test can lock it, or store
// items under the application's own names, without disturbing anybody else's tests. It takes
// over this process's environment (bus address, XDG folders; no display): create it before
// anything talks to a bus, in a process of the test's own. The bus and the keyring's daemon are
// this process's children and end with it, even one killed by a signal; the bus starts nothing
// else.
class PrivateKeyring {
public:
    // Returns once the keyring answers on the bus. Throws std::runtime_error when the bus or the
    // keyring cannot start.
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Locks the login keyring, as a user or a screen lock would.
    void lock() const;
    // Stops the keyring's daemon (SIGSTOP), as a hung one: it keeps its bus name, and calls to it
    // get no answer until thaw() lets it go on.
    void freeze() const;
    void thaw() const;

private:
    void startBus();
    void startKeyring();
    void stop();

    std::filesystem::path folder_;
    pid_t busPid_ = 0;
    pid_t keyringPid_ = 0;
};

}  // namespace velko::test
