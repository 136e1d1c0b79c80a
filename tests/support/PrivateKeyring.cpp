#include "support/PrivateKeyring.h"

#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velko::test {
namespace {

constexpr auto secretsName = "org.freedesktop.secrets";

// A session bus that starts no service on demand. A call to the keyring made before our daemon
// has claimed its name would have it start a second daemon, the bus's child, which, finding ours,
// stays without reaching the bus and so outlives it.
bool writeBusConfiguration(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::ofstream out(file);
    out << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)"
        << folder.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    out.close();
    return bool(out);
}

// Starts `arguments` with this process's environment, its standard input and output on the
// descriptors given and everything else of it nowhere: a program holding a stream of the test's
// would keep whoever waits for that to close (ctest, gtest's death tests) waiting.
pid_t start(const std::vector<std::string>& arguments, int input = -1, int output = -1,
            int deathSignal = SIGTERM) {
    const int nowhere = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nowhere < 0) return -1;
    const pid_t pid = startChild(arguments, changedEnvironment({}),
                                 {.input = input >= 0 ? input : nowhere,
                                  .output = output >= 0 ? output : nowhere,
                                  .errors = nowhere},
                                 deathSignal);
    ::close(nowhere);
    return pid;
}

bool succeeded(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// What `arguments` print, when they succeed.
std::optional<std::string> outputOf(const std::vector<std::string>& arguments) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = start(arguments, -1, ends[1]);
    ::close(ends[1]);
    std::string output;
    char buffer[256];
    for (ssize_t got = 0; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(got));
    ::close(ends[0]);
    if (!succeeded(pid)) return std::nullopt;
    return output;
}

// The process that owns `name` on the session bus; 0 when none does.
pid_t ownerOf(const std::string& name) {
    const auto reply =
        outputOf({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                  "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                  "string:" + name});
    // The reply's last line: "   uint32 1234".
    const auto at = reply ? reply->rfind("uint32 ") : std::string::npos;
    return at == std::string::npos ? 0 : pid_t(std::strtoul(reply->c_str() + at + 7, nullptr, 10));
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
    try {
        startBus();
        startKeyring();
    } catch (...) {
        stop();
        throw;
    }
}

void PrivateKeyring::startBus() {
    const auto configuration = folder_ / "bus.conf";
    int ends[2];
    if (!writeBusConfiguration(configuration, folder_) || ::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("the private session bus cannot be set up");
    }
    busPid_ = start(
        {"dbus-daemon", "--config-file=" + configuration.string(), "--nofork", "--print-address=1"},
        -1, ends[1]);
    ::close(ends[1]);
    FILE* bus = ::fdopen(ends[0], "r");
    char address[512] = {};
    const bool started = busPid_ > 0 && bus && std::fgets(address, sizeof address, bus);
    bus ? std::fclose(bus) : ::close(ends[0]);
    if (!started) throw std::runtime_error("the private session bus did not start");
    address[std::strcspn(address, "\n")] = '\0';
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
}

// In the foreground, as our own child: a daemon that detaches itself is init's, and ends only
// with a bus it may not have reached yet when its owner dies. Its death signal is SIGKILL, the
// one that a stopped daemon takes too.
void PrivateKeyring::startKeyring() {
    int password[2];
    if (::pipe2(password, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    // A newline is the empty password that creates and unlocks the login keyring.
    const bool written = ::write(password[1], "\n", 1) == 1;
    ::close(password[1]);
    keyringPid_ =
        written
            ? start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                    password[0], -1, SIGKILL)
            : -1;
    ::close(password[0]);
    // It claims its name a moment after it starts; calls before then would find no keyring.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (keyringPid_ > 0 && ownerOf(secretsName) != keyringPid_) {
        if (::waitpid(keyringPid_, nullptr, WNOHANG) == keyringPid_) keyringPid_ = 0;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (keyringPid_ <= 0 || ownerOf(secretsName) != keyringPid_) {
        throw std::runtime_error("the private keyring did not start");
    }
}

void PrivateKeyring::lock() const {
    const bool locked =
        outputOf({"dbus-send", "--session", "--print-reply", std::string("--dest=") + secretsName,
                  "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                  "array:objpath:/org/freedesktop/secrets/collection/login"})
            .has_value();
    if (!locked) throw std::runtime_error("the private keyring did not lock");
}

void PrivateKeyring::freeze() const {
    if (keyringPid_ <= 0 || ::kill(keyringPid_, SIGSTOP) != 0) {
        throw std::runtime_error("the private keyring did not stop");
    }
}

void PrivateKeyring::thaw() const {
    if (keyringPid_ > 0) ::kill(keyringPid_, SIGCONT);
}

PrivateKeyring::~PrivateKeyring() {
    stop();
}

// Newest first, each waited for. A stopped keyring goes on first, to take its SIGTERM.
void PrivateKeyring::stop() {
    thaw();
    for (pid_t* pid : {&keyringPid_, &busPid_}) {
        if (*pid <= 0) continue;
        ::kill(*pid, SIGTERM);
        ::waitpid(*pid, nullptr, 0);
        *pid = 0;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace velko::test
