/*
 * Runs a real ChromaDB server as a child process of the test. It makes a temporary data folder,
 * asks the kernel for a free loopback port, and starts the repository's chroma program with its
 * output appended to server.log. It then polls the heartbeat route until the server answers 200.
 * The heartbeat is checked with a small HTTP client written on raw sockets, so it does not depend
 * on the client under test. pid_ is -1 whenever no server is running for this object; launch, kill
 * and stop keep it that way, which lets stop and kill be called any number of times.
 */
#include "support/ChromaServer.h"

#include "support/ChildProcess.h"

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace velko::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Real time on purpose: this waits for another process, not for the system's own timers.
constexpr auto startLimit = 30s;
// After SIGTERM, stop waits this long for the server to exit before sending SIGKILL.
constexpr auto stopLimit = 5s;
// The same pause is used between heartbeat polls and between exit checks.
constexpr auto pollInterval = 20ms;
constexpr int launchAttempts = 3;
constexpr size_t maxNameLength = 63;
constexpr int logLinesInErrors = 15;

// Owns a descriptor and closes it on destruction unless it is negative or has been released.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A loopback port the kernel just handed out. Another process may take it before the server
// binds it; the server then exits at once and we try another.
int freeLoopbackPort() {
    // SOCK_CLOEXEC keeps the probe socket out of any child forked at the same moment. Port 0 from
    // the zeroed address lets the kernel choose, and getsockname reads back its choice.
    const FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (fd.get() < 0 || ::bind(fd.get(), generic, length) != 0 ||
        ::getsockname(fd.get(), generic, &length) != 0) {
        throw std::runtime_error("no free loopback port for ChromaDB");
    }
    // The probe socket closes when this returns, which frees the port for the server to bind.
    return ntohs(address.sin_port);
}

bool hasExited(pid_t pid) {
    // With WNOHANG, waitpid returns 0 while the child runs and reaps it once it has ended. An
    // error such as -1 also counts as exited.
    return ::waitpid(pid, nullptr, WNOHANG) != 0;
}

std::filesystem::path makeTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velko-chroma-XXXXXX";
    // mkdtemp replaces the XXXXXX in place; data() is writable since C++17.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a folder for ChromaDB under " + pattern);
    }
    return pattern;
}

// Keeps a window of the last 15 lines; a file that cannot be opened gives an empty string.
std::string lastLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(std::move(line));
        if (lines.size() > logLinesInErrors) {
            lines.pop_front();
        }
    }
    std::string text;
    for (const auto& line : lines) {
        text += line + '\n';
    }
    return text;
}

// "http://host:port/..." → host and port ("80" when none is given).
std::pair<std::string, std::string> hostAndPort(const std::string& url) {
    constexpr std::string_view scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        throw std::invalid_argument("not an http:// address: " + url);
    }
    const std::string authority =
        url.substr(scheme.size(), url.find('/', scheme.size()) - scheme.size());
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos) {
        return {authority, "80"};
    }
    return {authority.substr(0, colon), authority.substr(colon + 1)};
}

// A connected socket with short time-outs, or -1. Tries every address of the host: "localhost"
// may name ::1 first, where the server does not listen.
int connectTo(const std::string& host, const std::string& port) {
    addrinfo hints{};
    // ai_family is left as 0 (AF_UNSPEC), so both IPv4 and IPv6 addresses are tried in order.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
        return -1;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
        // A socket that fails to connect is closed by its FileDescriptor at the end of each pass.
        FileDescriptor fd(::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                                   candidate->ai_protocol));
        if (fd.get() >= 0 && ::connect(fd.get(), candidate->ai_addr, candidate->ai_addrlen) == 0) {
            // The two-second receive and send limits keep a server that hangs mid-answer from
            // blocking the heartbeat loop.
            const timeval timeout{2, 0};
            ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            return fd.release();
        }
    }
    return -1;
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a peer that has closed into an error return, instead of a SIGPIPE
        // that would end the test. Partial sends are resumed from where they stopped.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// The status of "HTTP/1.1 200 OK\r\n...", read no further than the first line.
int readStatus(int fd) {
    // Reads until the first CRLF and discards anything after it. 0 means the connection closed,
    // timed out, or the first line does not start with "HTTP/". For "HTTP/1.1 200 OK", atoi reads
    // from after the first space and gives 200.
    std::string head;
    char buffer[256];
    while (head.find("\r\n") == std::string::npos) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received <= 0) {
            return 0;
        }
        head.append(buffer, static_cast<size_t>(received));
    }
    const size_t space = head.find(' ');
    if (head.rfind("HTTP/", 0) != 0 || space == std::string::npos) {
        return 0;
    }
    return std::atoi(head.c_str() + space + 1);
}

// Collection and tenant names: 3 to 63 of [A-Za-z0-9_-], starting and ending with a letter or
// digit (ChromaDB also allows dots, but not two in a row: we use none).
std::string nameSafe(std::string text) {
    // Casting to unsigned char keeps isalnum defined for bytes above 127. Any character other than
    // a letter, digit or underscore becomes '-', so "a b.c" becomes "a-b-c".
    for (char& c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') {
            c = '-';
        }
    }
    // A name that is empty or starts with '-' or '_' gets a leading "t": "-x" becomes "t-x".
    if (text.empty() || std::isalnum(static_cast<unsigned char>(text.front())) == 0) {
        text.insert(0, "t");
    }
    return text;
}

}  // namespace

// dir_ is set first so every failure below can remove it. A constructor that throws gets no
// destructor call, which is why the catch stops the server and removes the folder itself. That
// covers a missing program, no free port, a heartbeat timeout, or three launches that each exited
// at once, each on a fresh port.
ChromaServer::ChromaServer() : dir_(makeTempDir()) {
    try {
        for (int attempt = 1; !startOnFreePort(); ++attempt) {
            if (attempt == launchAttempts) {
                throw std::runtime_error("ChromaDB exited while starting, " +
                                         std::to_string(attempt) + " times; its log ends:\n" +
                                         lastLines(dir_ / "server.log"));
            }
        }
    } catch (...) {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        throw;
    }
}

ChromaServer::~ChromaServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// False when the server exited at once (most likely: its port was taken meanwhile).
bool ChromaServer::startOnFreePort() {
    // VELKO_SOURCE_DIR is a string literal joined to the path at compile time. The program is
    // checked before a port is taken.
    const std::string chroma = VELKO_SOURCE_DIR "/node_modules/.bin/chroma";
    if (::access(chroma.c_str(), X_OK) != 0) {
        throw std::runtime_error(chroma + " is missing: run scripts/bootstrap");
    }
    return launch(freeLoopbackPort());
}

bool ChromaServer::launch(int portNumber) {
    const std::string chroma = VELKO_SOURCE_DIR "/node_modules/.bin/chroma";
    const std::string port = std::to_string(portNumber);
    const std::string url = "http://127.0.0.1:" + port;
    // port_ is recorded before the start, so restart can reuse it even after a failed launch.
    port_ = portNumber;
    // The environment passed on is this process's own, unchanged. Successive attempts append to
    // the same server.log, so the tail quoted in errors may span several of them.
    pid_ = startLoggedChild({chroma, "run", "--path", (dir_ / "data").string(), "--port", port},
                            changedEnvironment({}), dir_ / "server.log");
    if (pid_ < 0) {
        throw std::runtime_error("cannot fork to start ChromaDB");
    }
    for (const auto deadline = Clock::now() + startLimit; Clock::now() < deadline;) {
        // An early exit is reaped here, so pid_ is cleared and the caller can retry.
        if (hasExited(pid_)) {
            pid_ = -1;
            return false;
        }
        if (requestStatus(url, "GET", "/api/v2/heartbeat") == 200) {
            // url_ is set only once the heartbeat answers 200.
            url_ = url;
            return true;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    // The child is still running when this throws; pid_ still names it, so the constructor's catch
    // or the destructor stops it.
    throw std::runtime_error("ChromaDB did not answer its heartbeat within 30 s; its log ends:\n" +
                             lastLines(dir_ / "server.log"));
}

// The blocking waitpid reaps the killed server so no zombie is left. The data folder is kept for
// restart.
void ChromaServer::kill() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// When no server is running, kill does nothing. Up to three launches are tried 200 ms apart; a
// heartbeat timeout inside launch throws at once.
void ChromaServer::restart() {
    kill();
    // The port was just released; a short while may pass before it can be bound again.
    for (int attempt = 1; !launch(port_); ++attempt) {
        if (attempt == launchAttempts) {
            throw std::runtime_error("ChromaDB did not start again; its log ends:\n" +
                                     lastLines(dir_ / "server.log"));
        }
        std::this_thread::sleep_for(200ms);
    }
}

// hasExited reaps the child when it ends on TERM. Otherwise, after five seconds, SIGKILL and a
// blocking waitpid are used.
void ChromaServer::stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + stopLimit;
    while (!hasExited(pid_)) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    pid_ = -1;
}

const std::string& ChromaServer::sharedUrl() {
    // A function-local static is initialised once, even across threads. If the ChromaServer
    // constructor throws, the initialisation is not complete, so the next call tries again. A
    // non-empty VELKO_CHROMA_URL means no server is started at all.
    static const std::string url = [] {
        if (const char* fromScripts = std::getenv("VELKO_CHROMA_URL");
            fromScripts != nullptr && *fromScripts != '\0') {
            return std::string(fromScripts);
        }
        // Stopped by static destruction when the test process exits.
        static const ChromaServer server;
        return server.url();
    }();
    return url;
}

std::string ChromaServer::uniqueName(std::string_view prefix) {
    // The counter separates names within one process, and the PID separates processes that run at
    // the same time. The random salt separates runs that happen to reuse a PID against the same
    // shared server.
    static std::atomic<unsigned> counter{0};
    static const unsigned processSalt = std::random_device{}();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string testName =
        test != nullptr ? std::string(test->test_suite_name()) + "-" + test->name() : "none";

    std::ostringstream suffix;
    // The PID and salt are written in hex, then the counter in decimal: PID 0x1a2b, salt 0x3c4d
    // and counter 7 give "-1a2b3c4d-7". The suffix always ends in a digit.
    suffix << '-' << std::hex << ::getpid() << processSalt << '-' << std::dec << ++counter;
    std::string name = nameSafe(std::string(prefix) + "-" + testName);
    // Only the prefix and test name are cut, so the suffix and its uniqueness survive. For
    // example, "velko-Store-Adds" is kept whole while it fits in 63 characters minus the suffix.
    name.resize(std::min(name.size(), maxNameLength - suffix.str().size()));
    return name + suffix.str();
}

int ChromaServer::requestStatus(const std::string& baseUrl, std::string_view method,
                                std::string_view path, std::string_view jsonBody) {
    const auto [host, port] = hostAndPort(baseUrl);
    const FileDescriptor fd(connectTo(host, port));
    if (fd.get() < 0) {
        return 0;
    }
    // For "GET" and "/api/v2/heartbeat" on port 8000, this builds "GET /api/v2/heartbeat
    // HTTP/1.1", then Host and "Connection: close" so the server closes after answering. A blank
    // line ends the headers.
    std::string request = std::string(method) + " " + std::string(path) +
                          " HTTP/1.1\r\nHost: " + host + ":" + port + "\r\nConnection: close\r\n";
    // The Content-Type and Content-Length headers are sent only when there is a body.
    if (!jsonBody.empty()) {
        request +=
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(jsonBody.size()) +
            "\r\n";
    }
    request += "\r\n";
    request += jsonBody;
    // 0 comes from a failed connect, a failed send, or an unreadable status line.
    return sendAll(fd.get(), request) ? readStatus(fd.get()) : 0;
}

}  // namespace velko::test
