#pragma once

#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The local socket through which a later launch of Velko hands its arguments to the running one:
// both ends, plain POSIX, so that the link launcher (a program without Qt, without threads and
// without a logger) speaks it as the running Velko does.
namespace velko::instance_channel {

using SteadyTime = std::chrono::steady_clock::time_point;

// A hand-over is a few hundred bytes between two local processes: it finishes at once or the
// other side is stuck.
inline constexpr std::chrono::milliseconds exchangeLimit{2000};
inline constexpr std::size_t maxRequestBytes = 64 * 1024;
inline constexpr char acknowledged = '1';

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// $XDG_RUNTIME_DIR/velko.socket; without that variable, a private folder in /tmp.
std::filesystem::path defaultSocketPath();

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path);
// Only a folder that no other user can enter keeps a socket, and the links it carries, private.
bool isPrivateFolder(const std::filesystem::path& folder);
bool isSameUser(int fd);

// Waits for `events` on `fd` until `deadline`.
bool await(int fd, short events, SteadyTime deadline);
bool sendAll(int fd, std::string_view data, SteadyTime deadline);
// Everything until the other end stops sending; nothing when it is too long or too slow.
std::optional<std::string> receiveAll(int fd, SteadyTime deadline);

// Messages travel NUL-terminated: no command-line argument can contain a NUL.
std::string encode(const std::vector<std::string>& messages);
std::vector<std::string> messagesIn(const std::string& data);

// The running instance at `address`, when one listens there.
FileDescriptor connectTo(const sockaddr_un& address);

enum class HandOff {
    handedOver,  // the running instance took the messages
    tooLong,     // longer than it takes
    notTaken,    // it did not answer, or not in time
};
// Sends `messages` over `fd` and waits for the running instance to acknowledge them.
HandOff handOver(int fd, const std::vector<std::string>& messages);

// What a launch says about a hand-off: the line's emoji and text.
struct Report {
    std::string_view emoji;
    std::string text;
};
Report describe(HandOff outcome, const std::vector<std::string>& messages);

}  // namespace velko::instance_channel
