#include "support/PrivateKeyring.h"

#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace velko::test {
namespace {

// Starts `sh -c command` holding none of this process's descriptors but 0-2 (its standard
// output on `output`, when given): a daemon left behind must not keep a pipe of the test open,
// or whoever waits for that pipe to close (gtest's death tests) waits for ever. The shell gets
// SIGTERM when this process ends, so a bus run in it dies with a test that dies.
pid_t startShell(const char* command, int output = -1) {
    return startChild({"/bin/sh", "-c", command}, changedEnvironment({}), {.output = output});
}

bool succeeded(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

PrivateKeyring::PrivateKeyring() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velko-keyring-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    ::unsetenv("DISPLAY");
    ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    // `exec` keeps the bus itself as the shell's process: the one the death signal reaches. Its
    // standard error is not the test's: a keyring that the bus starts on demand inherits it,
    // and one that outlives the bus would hold the test's output open.
    busPid_ =
        startShell("exec dbus-daemon --session --nofork --print-address=1 2>/dev/null", ends[1]);
    ::close(ends[1]);
    FILE* bus = ::fdopen(ends[0], "r");
    char address[512] = {};
    const bool started = busPid_ > 0 && bus && std::fgets(address, sizeof address, bus);
    bus ? std::fclose(bus) : ::close(ends[0]);
    if (!started) {
        if (busPid_ > 0) ::kill(busPid_, SIGTERM);
        throw std::runtime_error("the private session bus did not start");
    }
    address[std::strcspn(address, "\n")] = '\0';
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    // A newline is the empty password that creates and unlocks the login keyring. Its daemon
    // gets no output of the test either, for the same reason as the bus's.
    if (!succeeded(startShell("echo | gnome-keyring-daemon --unlock --components=secrets "
                              ">/dev/null 2>&1"))) {
        throw std::runtime_error("the private keyring did not start");
    }
}

void PrivateKeyring::lock() const {
    const bool locked =
        succeeded(startShell("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                             "/org/freedesktop/secrets "
                             "org.freedesktop.Secret.Service.Lock "
                             "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"));
    if (!locked) throw std::runtime_error("the private keyring did not lock");
}

// The daemon asked of the bus: it detaches itself from whatever starts it.
void PrivateKeyring::freeze() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const pid_t asking = startShell(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets",
        ends[1]);
    ::close(ends[1]);
    FILE* reply = ::fdopen(ends[0], "r");
    unsigned pid = 0;
    // The reply's last line: "   uint32 1234".
    for (char line[256]; reply && std::fgets(line, sizeof line, reply);) {
        std::sscanf(line, " uint32 %u", &pid);
    }
    reply ? std::fclose(reply) : ::close(ends[0]);
    if (!succeeded(asking) || pid == 0 || ::kill(pid_t(pid), SIGSTOP) != 0) {
        throw std::runtime_error("the private keyring did not stop");
    }
    keyringPid_ = int(pid);
}

void PrivateKeyring::thaw() const {
    if (keyringPid_ > 0) ::kill(keyringPid_, SIGCONT);
}

// The keyring removes its control folder as the last thing it does when the bus goes.
PrivateKeyring::~PrivateKeyring() {
    thaw();  // a stopped keyring would not see its bus go
    if (busPid_ > 0) {
        ::kill(busPid_, SIGTERM);
        ::waitpid(busPid_, nullptr, 0);
    }
    for (int attempt = 0; attempt < 200 && std::filesystem::exists(folder_ / "keyring");
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace velko::test
