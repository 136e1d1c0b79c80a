#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "AccountsFixture.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// A velko process with an environment of the test's own, whose output the test reads.
class VelkoProcess {
public:
    VelkoProcess(const std::vector<std::string>& environment,
                 const std::vector<std::string>& arguments) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> args{VELKO_EXECUTABLE};
        args.insert(args.end(), arguments.begin(), arguments.end());
        auto argv = pointers(args);
        auto envp = pointers(environment);
        EXPECT_EQ(
            ::posix_spawn(&pid_, VELKO_EXECUTABLE, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        output_ = fds[0];
    }
    ~VelkoProcess() {
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }

    // Reads output until a line contains `text`, for up to `limit` of real time.
    bool waitForLine(const std::string& text, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                lines_.push_back(line);
                if (line.find(text) != std::string::npos) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[4096];
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0) return false;
            pending_.append(buffer, static_cast<size_t>(got));
        }
    }

    // The exit status, once the process has ended within `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        exited_ = true;
        if (!WIFEXITED(status)) ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
        return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
    }

    void terminate() { ::kill(pid_, SIGTERM); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    static std::vector<char*> pointers(const std::vector<std::string>& strings) {
        std::vector<char*> out;
        for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
        out.push_back(nullptr);
        return out;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    bool exited_ = false;
    std::string pending_;
    std::vector<std::string> lines_;
};

TEST(HandOff, ASecondVelkoHandsTheSignInLinkToTheRunningOneAndExits) {
    test::TemporaryFolder home;
    const auto runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::string session = "0F6C3B2A-9D4E-4A1B-8C7D-6E5F4A3B2C1D";
    std::filesystem::create_directories(home.path() / "config" / "velko");
    std::ofstream(home.path() / "config" / "velko" / "settings.json")
        << R"({"PendingAuthSession":")" << session << R"("})";

    test::FakeHttpServer web;
    web.on("GET", "/api/user/account-status", [](const test::RecordedRequest&) {
        return test::CannedResponse::json(R"({"status":"active"})");
    });
    // No display, and a session bus address that leads nowhere, so that no key store of the
    // user's own is touched: storing the token fails and the session lives in memory.
    const std::vector<std::string> environment{
        "PATH=/usr/bin:/bin",
        "HOME=" + home.path().string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
        "XDG_DATA_HOME=" + (home.path() / "data").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string(),
        "QT_QPA_PLATFORM=offscreen",
        "VELKO_WEB_ORIGIN=" + web.baseUrl(),
    };

    VelkoProcess first(environment, {});
    ASSERT_TRUE(first.waitForLine("Velko started"));
    EXPECT_TRUE(std::filesystem::exists(runtime / "velko.socket"));

    const std::string link = "tavrin://auth?session=" + session +
                             "&token=tok-handed-over&user_id=u-7&email=ana%40example.com";
    VelkoProcess second(environment, {link});
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(second.waitForLine("handed 1 argument(s) over to it"));
    EXPECT_FALSE(second.waitForLine("Velko started", 100ms));

    EXPECT_TRUE(first.waitForLine("🧪 [DEV AUTH] signIn() called for user: ana@example.com"));
    ASSERT_TRUE(web.waitForRequests(2, 10s));  // the account status and the profile
    for (const auto& request : web.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-handed-over") << request.path;
    }
    EXPECT_EQ(web.requestCount("/api/user/account-status"), 1u);

    first.terminate();
    EXPECT_EQ(first.waitForExit(), 0);
    EXPECT_FALSE(std::filesystem::exists(runtime / "velko.socket"));
}

}  // namespace
}  // namespace velko
