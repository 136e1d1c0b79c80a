#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace velko::test {

// A real ChromaDB server for tests. Most tests use `sharedUrl()`: the server scripts/test started
// (VELKO_CHROMA_URL), or else one this process starts on first use and stops when it exits. Tests
// keep apart on a shared server by naming their collections and tenants with `uniqueName()`.
class ChromaServer {
public:
    // Starts a server of our own on a free loopback port with an empty data folder, from the
    // repository's node_modules. Throws std::runtime_error, with the end of the server's log,
    // when it does not answer its heartbeat in time.
    ChromaServer();
    // Stops the server by its PID and removes its data folder.
    ~ChromaServer();
    ChromaServer(const ChromaServer&) = delete;
    ChromaServer& operator=(const ChromaServer&) = delete;

    // "http://127.0.0.1:<port>", without a trailing slash.
    const std::string& url() const { return url_; }
    pid_t pid() const { return pid_; }

    // Kills the server by its PID (SIGKILL, as a crash), keeping its data.
    void kill();
    // Starts it again on the same port and data folder (killing it first when it runs).
    void restart();

    static const std::string& sharedUrl();

    // A valid collection or tenant name that no other test, in this process or another, uses:
    // the prefix, the running test's name and a unique suffix, at most 63 characters.
    static std::string uniqueName(std::string_view prefix = "velko");

    // Status code of one plain HTTP/1.0 request (a JSON body when not empty), or 0 when nothing
    // answered. Enough to check on the server without the client under test.
    static int requestStatus(const std::string& baseUrl, std::string_view method,
                             std::string_view path, std::string_view jsonBody = {});

private:
    bool startOnFreePort();
    bool launch(int port);
    void stop();

    std::filesystem::path dir_;
    std::string url_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace velko::test
