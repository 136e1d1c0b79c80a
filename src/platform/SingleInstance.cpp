#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/Log.h"

namespace velko {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// A hand-over is a few hundred bytes between two local processes: it finishes at once or the
// other side is stuck.
constexpr std::chrono::milliseconds kExchangeLimit{2000};
constexpr size_t kMaxRequestBytes = 64 * 1024;
constexpr char kAcknowledged = '1';

void instanceLog(std::string_view emoji, const std::string& text) {
    Log::line(emoji, "INSTANCE", text);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Serialises the check for a running instance and the take-over between launches.
class LaunchLock {
public:
    explicit LaunchLock(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_) ::flock(fd_.get(), LOCK_EX);
    }
    ~LaunchLock() {
        if (fd_) ::flock(fd_.get(), LOCK_UN);
    }

private:
    FileDescriptor fd_;
};

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Only a folder that no other user can enter keeps a socket, and the URLs it carries, private.
bool isPrivateFolder(const std::filesystem::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool isSameUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Waits for `events` on `fd` until `deadline`.
bool await(int fd, short events, SteadyTime deadline) {
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool sendAll(int fd, std::string_view data, SteadyTime deadline) {
    while (!data.empty()) {
        if (!await(fd, POLLOUT, deadline)) return false;
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Everything until the peer's end of sending; nothing when it is too long or too slow.
std::optional<std::string> receiveAll(int fd, SteadyTime deadline) {
    std::string data;
    char buffer[4096];
    while (true) {
        if (!await(fd, POLLIN, deadline)) return std::nullopt;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return data;
        data.append(buffer, static_cast<size_t>(got));
        if (data.size() > kMaxRequestBytes) return std::nullopt;
    }
}

// Messages travel NUL-terminated: no command-line argument can contain a NUL.
std::vector<std::string> messagesIn(const std::string& data) {
    std::vector<std::string> messages;
    size_t start = 0;
    for (size_t end = data.find('\0'); end != std::string::npos; end = data.find('\0', start)) {
        messages.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return messages;
}

FileDescriptor connectTo(const sockaddr_un& address) {
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return FileDescriptor();
    }
    return fd;
}

SingleInstance::Outcome handOver(int fd, const std::vector<std::string>& messages) {
    const auto deadline = std::chrono::steady_clock::now() + kExchangeLimit;
    std::string data;
    for (const auto& message : messages) data += message + '\0';
    char answer = 0;
    // Even a request too long to take is sent: the running Velko refuses it by its length and
    // says so, where a connection closed unsent would read as a bare launch.
    const bool acknowledged = isSameUser(fd) && sendAll(fd, data, deadline) &&
                              ::shutdown(fd, SHUT_WR) == 0 && await(fd, POLLIN, deadline) &&
                              ::recv(fd, &answer, 1, 0) == 1 && answer == kAcknowledged;
    if (!acknowledged && data.size() > kMaxRequestBytes) {
        instanceLog("❌", "The link is too long (" + std::to_string(data.size()) +
                             " bytes): Velko takes links of up to " +
                             std::to_string(kMaxRequestBytes / 1024) + " KB");
        return SingleInstance::Outcome::unreachable;
    }
    if (!acknowledged) {
        instanceLog("❌", "Velko is already running but did not take the request");
        return SingleInstance::Outcome::unreachable;
    }
    instanceLog("📨", "Velko is already running: handed " + std::to_string(messages.size()) +
                         " argument(s) over to it");
    return SingleInstance::Outcome::handedOver;
}

}  // namespace

struct SingleInstance::Listener {
    Listener(int readFd, int writeFd) : wakeRead(readFd), wakeWrite(writeFd) {}

    FileDescriptor wakeRead;  // the accept loop ends when this becomes readable
    FileDescriptor wakeWrite;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> delivering = std::make_shared<std::atomic<bool>>(true);
    std::mutex stopMutex;
    bool stopped = false;

    void stop() {
        std::lock_guard lock(stopMutex);
        if (stopped) return;
        stopped = true;
        delivering->store(false);
        const char wake = 0;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite.get(), &wake, 1);
        thread.join();
    }
};

namespace {

// Reads one launch's messages, queues them for the loop, and acknowledges.
void serveConnection(int fd, MainLoop& loop, const SingleInstance::Handler& handler,
                     const std::shared_ptr<std::atomic<bool>>& delivering) {
    if (!isSameUser(fd)) return;
    const auto deadline = std::chrono::steady_clock::now() + kExchangeLimit;
    const auto data = receiveAll(fd, deadline);
    if (!data) {
        instanceLog("⚠️", "Another launch handed over nothing usable (too long or too slow)");
        return;
    }
    const auto messages = messagesIn(*data);
    instanceLog("📨",
                "Received " + std::to_string(messages.size()) + " argument(s) from another launch");
    loop.post([handler, messages, delivering] {
        if (delivering->load()) handler(messages);
    });
    sendAll(fd, std::string_view(&kAcknowledged, 1), deadline);
}

void acceptLoop(int listenFd, int wakeFd, MainLoop& loop, const SingleInstance::Handler& handler,
                const std::shared_ptr<std::atomic<bool>>& delivering) {
    while (true) {
        pollfd entries[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 && errno != EINTR) return;
        if (entries[1].revents != 0) return;
        if ((entries[0].revents & POLLIN) == 0) continue;
        FileDescriptor client(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (client) serveConnection(client.get(), loop, handler, delivering);
    }
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path socketPath)
    : socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    if (listener_) listener_->stop();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
}

std::filesystem::path SingleInstance::defaultSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path folder =
        runtime && *runtime
            ? std::filesystem::path(runtime)
            : std::filesystem::temp_directory_path() / ("velko-" + std::to_string(::geteuid()));
    return folder / "velko.socket";
}

SingleInstance::Outcome SingleInstance::start(const std::vector<std::string>& messages) {
    const auto folder = socketPath_.parent_path();
    std::error_code ignored;
    if (std::filesystem::create_directory(folder, ignored)) ::chmod(folder.c_str(), 0700);
    const auto address = addressOf(socketPath_);
    if (!address || !isPrivateFolder(folder)) {
        instanceLog("⚠️", "No private place for " + socketPath_.string() +
                                  ": links opened while Velko runs start another Velko");
        return Outcome::primary;
    }
    LaunchLock lock(socketPath_.string() + ".lock");
    if (FileDescriptor running = connectTo(*address)) return handOver(running.get(), messages);
    if (!becomePrimary()) {
        instanceLog("⚠️",
                    "Cannot listen at " + socketPath_.string() + ": " + std::strerror(errno));
    }
    return Outcome::primary;
}

// Takes the socket's place (removing one whose owner is gone) and listens there.
bool SingleInstance::becomePrimary() {
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = addressOf(socketPath_);
    ::unlink(socketPath_.c_str());
    if (!fd ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(fd.get(), 8) != 0) {
        return false;
    }
    listenFd_ = fd.release();
    return true;
}

Subscription SingleInstance::listen(MainLoop& loop, Handler handler) {
    if (listenFd_ < 0 || listener_) return Subscription();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Subscription();
    listener_ = std::make_shared<Listener>(pipeFds[0], pipeFds[1]);
    listener_->thread = std::thread(acceptLoop, listenFd_, pipeFds[0], std::ref(loop),
                                    std::move(handler), listener_->delivering);
    return Subscription([listener = listener_] { listener->stop(); });
}

}  // namespace velko
