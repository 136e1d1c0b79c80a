// velko-open: the desktop's handler of "tavrin://" links. The browser ends a sign-in by opening
// a link that carries the session's token, and the desktop starts its handler with the link on
// the command line, where any local user can read it (ps, /proc/PID/cmdline). Velko itself loads
// about a hundred shared libraries before its main runs; this program loads none (it is linked
// statically), wipes the link at once, and then hands it to the running Velko over the instance
// socket, or starts Velko with it on standard input, never on a command line.

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "platform/InstanceChannel.h"

namespace {

namespace channel = velko::instance_channel;

std::vector<std::string> takeArguments(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (int i = 1; i < argc; ++i) std::memset(argv[i], 0, std::strlen(argv[i]));
    return arguments;
}

void say(const channel::Report& report) {
    std::printf("%.*s [INSTANCE] %s\n", static_cast<int>(report.emoji.size()), report.emoji.data(),
                report.text.c_str());
    std::fflush(stdout);
}

// Only links are handed over from here: help, version and mistakes are Velko's to answer.
bool onlyLinks(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (!argument.starts_with("tavrin://")) return false;
    }
    return true;
}

// The running Velko, when there is one this user owns.
channel::FileDescriptor runningVelko() {
    const auto socketPath = channel::defaultSocketPath();
    const auto address = channel::addressOf(socketPath);
    if (!address || !channel::isPrivateFolder(socketPath.parent_path())) {
        return channel::FileDescriptor();
    }
    return channel::connectTo(*address);
}

// Velko is installed beside its launcher.
std::filesystem::path velkoExecutable() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(".") : self.parent_path()) / "velko";
}

// An anonymous file in memory as standard input: nothing to wait for, whatever its size, and
// readable only through this process (and Velko, which it becomes).
bool putOnStandardInput(const std::string& data) {
    const int fd = ::memfd_create("velko-arguments", MFD_CLOEXEC);
    if (fd < 0) return false;
    std::string_view left = data;
    while (!left.empty()) {
        const ssize_t written = ::write(fd, left.data(), left.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        left.remove_prefix(static_cast<size_t>(written));
    }
    const bool ready =
        left.empty() && ::lseek(fd, 0, SEEK_SET) == 0 && ::dup2(fd, STDIN_FILENO) >= 0;
    ::close(fd);
    return ready;
}

int startVelko(const std::vector<std::string>& arguments) {
    const std::string data = channel::encode(arguments);
    if (data.size() > channel::maxRequestBytes) {
        say(channel::describe(channel::HandOff::tooLong, arguments));
        return 1;
    }
    const auto velko = velkoExecutable();
    if (putOnStandardInput(data)) {
        ::execl(velko.c_str(), velko.c_str(), velko::CommandLine::argumentsOnStandardInputOption,
                static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "velko-open: cannot start %s: %s\n", velko.c_str(), std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = takeArguments(argc, argv);
    if (onlyLinks(arguments)) {
        if (const auto running = runningVelko()) {
            const auto outcome = channel::handOver(running.get(), arguments);
            say(channel::describe(outcome, arguments));
            return outcome == channel::HandOff::handedOver ? 0 : 1;
        }
    }
    return startVelko(arguments);
}
