/*
 * Both ends of the hand-over in plain POSIX calls: a launch connects, checks that the peer runs as
 * the same user, sends its arguments as NUL-terminated messages, shuts its write side and waits
 * for a one-byte acknowledgement. Every transfer is bounded by one steady-clock deadline through
 * await(); the receiving side reads to end of stream, capped near maxRequestBytes.
 */
#include "platform/InstanceChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velko::instance_channel {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path defaultSocketPath() {
    // An unset or empty XDG_RUNTIME_DIR falls back to a folder named after the effective uid
    // (velko-1000 for uid 1000) under the temp directory; nothing here creates it.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path folder =
        runtime && *runtime
            ? std::filesystem::path(runtime)
            : std::filesystem::temp_directory_path() / ("velko-" + std::to_string(::geteuid()));
    return folder / "velko.socket";
}

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // sun_path must hold the path and its terminating NUL, so a path exactly as long as sun_path
    // is already refused; the memcpy copies that NUL too.
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool isPrivateFolder(const std::filesystem::path& folder) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test; any
    // group or other permission bit fails too.
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool isSameUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

bool await(int fd, short events, SteadyTime deadline) {
    while (true) {
        // Rounds the time left up, so 0.3 ms left polls for 1 ms instead of ending at zero; a poll
        // timeout or EINTR loops back and recomputes against the same deadline.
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

// read(), not recv(): the same messages also come on a launch's standard input.
std::optional<std::string> receiveAll(int fd, SteadyTime deadline) {
    std::string data;
    char buffer[4096];
    while (true) {
        if (!await(fd, POLLIN, deadline)) return std::nullopt;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return data;
        data.append(buffer, static_cast<size_t>(got));
        // Checked after appending, so the data may pass the limit by up to one buffer before it is
        // refused.
        if (data.size() > maxRequestBytes) return std::nullopt;
    }
}

std::string encode(const std::vector<std::string>& messages) {
    std::string data;
    for (const auto& message : messages) data.append(message).push_back('\0');
    return data;
}

std::vector<std::string> messagesIn(const std::string& data) {
    std::vector<std::string> messages;
    size_t start = 0;
    // Only NUL-terminated pieces count: bytes after the last NUL are dropped, and "a\0\0" yields
    // "a" and an empty message.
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

HandOff handOver(int fd, const std::vector<std::string>& messages) {
    const auto deadline = std::chrono::steady_clock::now() + exchangeLimit;
    const std::string data = encode(messages);
    char answer = 0;
    // Even a request too long to take is sent: the running Velko refuses it by its length and
    // says so, where a connection closed unsent would read as a bare launch.
    const bool taken = isSameUser(fd) && sendAll(fd, data, deadline) &&
                       ::shutdown(fd, SHUT_WR) == 0 && await(fd, POLLIN, deadline) &&
                       ::recv(fd, &answer, 1, 0) == 1 && answer == acknowledged;
    // Taken only if every step in the chain succeeds in order, ending with one byte equal to
    // acknowledged.
    if (taken) return HandOff::handedOver;
    return data.size() > maxRequestBytes ? HandOff::tooLong : HandOff::notTaken;
}

Report describe(HandOff outcome, const std::vector<std::string>& messages) {
    switch (outcome) {
        case HandOff::handedOver:
            return {"📨", "Velko is already running: handed " + std::to_string(messages.size()) +
                             " argument(s) over to it"};
        case HandOff::tooLong:
            // The size comes from encode, so it includes one NUL per message; the limit prints in
            // whole KB, 64 here.
            return {"❌", "The link is too long (" + std::to_string(encode(messages).size()) +
                             " bytes): Velko takes links of up to " +
                             std::to_string(maxRequestBytes / 1024) + " KB"};
        case HandOff::notTaken: break;
    }
    return {"❌", "Velko is already running but did not take the request"};
}

}  // namespace velko::instance_channel
