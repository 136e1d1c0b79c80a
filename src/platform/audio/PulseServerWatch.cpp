/*
 * Finds the sound server's local socket from the environment and watches its folder with inotify
 * on a thread of its own, calling onBack whenever an entry with the socket's name is created or
 * moved in. start() opens both descriptors before the object and its thread exist, so any failure
 * closes what it opened and answers null. The destructor wakes the thread through the eventfd,
 * joins it, and only then closes the descriptors, so onBack never runs once destruction is done.
 */
#include "platform/audio/PulseServerWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>

namespace velko {

namespace fs = std::filesystem;

std::optional<fs::path> PulseServerWatch::socketPath() {
    if (const char* servers = std::getenv("PULSE_SERVER"); servers && *servers) {
        std::istringstream list(servers);
        for (std::string server; list >> server;) {
            // substr(5) drops the "unix:" prefix, so "unix:/run/x/native" gives "/run/x/native";
            // entries that are neither unix: nor absolute paths are skipped.
            if (server.rfind("unix:", 0) == 0) return fs::path(server.substr(5));
            if (!server.empty() && server.front() == '/') return fs::path(server);
        }
        // A set PULSE_SERVER with no local entry answers nothing, without falling back to the
        // runtime folders below.
        return std::nullopt;
    }
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime && *runtime) {
        return fs::path(runtime) / "native";
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return fs::path(runtime) / "pulse" / "native";
    }
    return std::nullopt;
}

std::unique_ptr<PulseServerWatch> PulseServerWatch::start(std::function<void()> onBack) {
    const std::optional<fs::path> socket = socketPath();
    // The folder is what is watched, so a bare name such as "native", which has no parent, cannot
    // be watched.
    if (!socket || !socket->has_parent_path()) return nullptr;
    const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify < 0) return nullptr;
    if (::inotify_add_watch(inotify, socket->parent_path().c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(inotify);
        return nullptr;
    }
    // Used only by the destructor, to wake run() out of its endless poll.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(inotify);
        return nullptr;
    }
    return std::unique_ptr<PulseServerWatch>(
        new PulseServerWatch(inotify, wake, socket->filename().string(), std::move(onBack)));
}

// thread_ is declared last, so every other member is set before run() starts on the new thread.
PulseServerWatch::PulseServerWatch(int inotify, int wake, std::string socketName,
                                   std::function<void()> onBack)
    : inotify_(inotify),
      wake_(wake),
      socketName_(std::move(socketName)),
      onBack_(std::move(onBack)),
      thread_([this] { run(); }) {}

PulseServerWatch::~PulseServerWatch() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(inotify_);
    ::close(wake_);
}

void PulseServerWatch::run() {
    std::array<pollfd, 2> watched{pollfd{inotify_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
    alignas(inotify_event) std::array<char, 4096> buffer{};
    // A poll interrupted by a signal is retried; any other error ends the thread without telling
    // anyone.
    while (::poll(watched.data(), watched.size(), -1) >= 0 || errno == EINTR) {
        if (watched[1].revents != 0) return;
        if (watched[0].revents == 0) continue;
        // One read may return several events; each is a header followed by len bytes of name, so
        // the offset steps by both, and events with len 0 carry no name.
        const ssize_t length = ::read(inotify_, buffer.data(), buffer.size());
        bool isBack = false;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            if (event->len > 0 && socketName_ == event->name) isBack = true;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        // Called once per read, however many matching events it held.
        if (isBack) onBack_();
    }
}

}  // namespace velko
