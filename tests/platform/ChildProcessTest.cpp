#include "support/ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/ChildSanitizerReports.h"
#include "support/ChromaServer.h"
#include "support/PrivateDesktop.h"
#include "support/PrivateKeyring.h"
#include "support/PulseServer.h"
#include "support/RealTimeLimit.h"
#include "support/TemporaryFolder.h"
#include "support/TestServices.h"
#include "support/VelkoProcess.h"

namespace velko::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* dyingTestVariable = "VELKO_TEST_KILLED_WITH_ITS_SERVERS";

// The processes whose parent is this one.
std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        // "pid (command) state parent ...": the command may hold spaces and parentheses.
        std::istringstream rest(stat.substr(stat.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) children.push_back(std::stoi(name));
    }
    return children;
}

// Whether the process `pid` has `file` open ("pipe:[N]" for a pipe, as /proc shows it).
bool holdsOpen(pid_t pid, const std::string& file) {
    std::error_code ignored;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        if (fs::read_symlink(fd.path(), ignored) == file) return true;
    }
    return false;
}

// What a test that then dies has started: each server of the support, the sound server by a
// thread that ended at once. Says its output and their PIDs, and waits to be killed.
[[noreturn]] void startServersAndWaitToBeKilled() {
    const PrivateKeyring keyring;  // it takes the display away: before the desktop
    const PrivateDesktop desktop;
    const ChromaServer chroma;
    std::unique_ptr<PulseServer> sound;
    std::thread([&] { sound = std::make_unique<PulseServer>(); }).join();
    if (std::system("pactl info >/dev/null 2>&1") != 0) {
        std::cout << "the sound server stopped with the thread that started it" << std::endl;
        std::_Exit(1);
    }
    std::cout << "servers: " << fs::read_symlink("/proc/self/fd/1").string();
    for (const pid_t child : childrenOfThisProcess()) std::cout << " " << child;
    std::cout << std::endl;
    for (;;) ::pause();
}

// A test that crashes cannot stop what it started. Were its servers to hold its output, which is
// ctest's, one left running or slow to die would keep ctest waiting for that output to close.
TEST(ChildProcess, TheServersOfATestThatIsKilledEndWithIt) {
    if (std::getenv(dyingTestVariable)) startServersAndWaitToBeKilled();
    if (!servicesUp())
        GTEST_SKIP() << "needs the test desktop's programs: run through scripts/test";
    const auto* self = testing::UnitTest::GetInstance()->current_test_info();
    // The folders of the servers go with the test that made them, which cannot remove them itself
    // once killed: they are made in a temporary folder of this test's, removed once they ended.
    const TemporaryFolder leftBehind;
    VelkoProcess dying(
        fs::read_symlink("/proc/self/exe"),
        VelkoProcess::inheritedEnvironment(
            {std::string(dyingTestVariable) + "=1",
             "GTEST_FILTER=" + std::string(self->test_suite_name()) + "." + self->name(),
             "TMPDIR=" + leftBehind.path().string()}),
        {});
    ASSERT_TRUE(dying.waitForLine("servers:", 60s)) << dying.readAll(1s);
    std::istringstream listed(dying.lines().back().substr(dying.lines().back().find(':') + 1));
    std::string output;
    listed >> output;
    std::vector<std::pair<pid_t, int>> servers;  // PID, and a descriptor that tells its end
    for (pid_t pid = 0; listed >> pid;) {
        servers.emplace_back(pid, int(::syscall(SYS_pidfd_open, pid, 0)));
        EXPECT_FALSE(holdsOpen(pid, output)) << "process " << pid << " writes to the test's output";
    }
    EXPECT_GE(servers.size(), 5U) << "the bus, the keyring, Xvfb, ChromaDB and PulseAudio";

    dying.signal(SIGKILL);
    dying.readAll();
    EXPECT_TRUE(dying.outputClosed()) << "something the test started still holds its output";
    for (const auto& [pid, ended] : servers) {
        pollfd end{ended, POLLIN, 0};
        EXPECT_TRUE(ended < 0 || ::poll(&end, 1, int(realTimeLimit(10s).count())) == 1)
            << "process " << pid << " outlived the test";
        if (ended >= 0) ::close(ended);
    }
}

// A test run whose copies end by abort, _Exit or SIGKILL (death tests' children, the killed test
// above and its servers) leaves nothing in its temporary folder: what a copy cannot remove, the
// test that started it does.
TEST(ChildProcess, ATestRunWhoseCopiesAreKilledLeavesNoFolderBehind) {
    if (!servicesUp())
        GTEST_SKIP() << "needs the test desktop's programs: run through scripts/test";
    const TemporaryFolder temporary;
    VelkoProcess run(fs::read_symlink("/proc/self/exe"),
                     VelkoProcess::inheritedEnvironment(
                         {"TMPDIR=" + temporary.path().string(),
                          // a run of its own, not a copy of this test
                          child_sanitizer_reports::folderVariable,
                          "GTEST_FILTER=ChildProcess.TheServersOfATestThatIsKilledEndWithIt:"
                          "MainLoopAffinityDeathTest.*"}),
                     {});
    ASSERT_EQ(run.waitForExit(120s), 0) << run.readAll(1s);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temporary.path())) {
        left.push_back(entry.path().filename());
    }
    EXPECT_THAT(left, testing::IsEmpty());
}

// A program that cannot be run is not taken for a started one.
TEST(ChildProcess, AProgramThatCannotRunIsNotStarted) {
    EXPECT_EQ(startChild({"velko-no-such-program"}, changedEnvironment({})), -1);
    EXPECT_EQ(startChild({"/etc/passwd"}, changedEnvironment({})), -1);
    EXPECT_FALSE(ChildProcess({"velko-no-such-program"}).started());
}

// What the caller's cache remembers does not reach a started velko: it gets an empty cache of
// its own, gone with it.
TEST(ChildProcess, AVelkoProcessHasAnEmptyCacheOfItsOwn) {
    const TemporaryFolder callers;
    std::ofstream(callers.path() / "remembered") << "{}";
    fs::path own;
    {
        VelkoProcess shell(
            "/bin/sh",
            VelkoProcess::inheritedEnvironment({"XDG_CACHE_HOME=" + callers.path().string()}),
            {"-c", R"(echo "cache: $XDG_CACHE_HOME"; ls -A "$XDG_CACHE_HOME")"});
        EXPECT_EQ(shell.waitForExit(), 0);
        const std::string said = shell.readAll();
        ASSERT_TRUE(said.starts_with("cache: /")) << said;
        own = said.substr(7, said.find('\n') - 7);
        EXPECT_NE(own, callers.path());
        EXPECT_EQ(said, "cache: " + own.string() + "\n") << "the cache holds nothing";
    }
    EXPECT_FALSE(fs::exists(own));
}

}  // namespace
}  // namespace velko::test
