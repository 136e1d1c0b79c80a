#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/ProcessRunner.h"
#include "support/TemporaryFolder.h"

namespace velko {
namespace {

TEST(ProcessRunner, RunsWithoutAShellInTheGivenFolderAndJoinsBothOutputs) {
    test::TemporaryFolder folder;
    SpawnProcessRunner runner;
    const auto result =
        runner.run("/bin/sh", {"-c", "echo out; echo err >&2; pwd; exit 7", "ignored $(argument)"},
                   folder.path());
    EXPECT_EQ(result.exitStatus, 7);
    EXPECT_EQ(result.output, "out\nerr\n" + folder.path().string() + "\n");

    // Arguments reach the program as they are: nothing is expanded.
    EXPECT_EQ(runner.run("/bin/echo", {"$HOME", "a b"}, {}).output, "$HOME a b\n");
}

// A program that leaves a child running with the output open ends the run at its own exit, with
// what it wrote; and a program that writes more than a pipe holds is read while it runs.
TEST(ProcessRunner, EndsAtTheProgramsExitNotAtTheEndOfItsOutput) {
    SpawnProcessRunner runner;
    const auto started = std::chrono::steady_clock::now();
    const auto result = runner.run("/bin/sh", {"-c", "sleep 30 & echo started"}, {});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(result.output, "started\n");
    EXPECT_EQ(result.exitStatus, 0);

    // The child it left behind may go on writing: it is not killed by a closed pipe.
    test::TemporaryFolder folder;
    const auto mark = folder.path() / "alive";
    runner.run("/bin/sh",
               {"-c", "(sleep 0.2; head -c 200000 /dev/zero; echo ok > '" + mark.string() +
                          "') & echo started"},
               {});
    for (int i = 0; i < 100 && !std::filesystem::exists(mark); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(std::filesystem::exists(mark));

    const auto chatty = runner.run("/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' x"}, {});
    EXPECT_EQ(chatty.output.size(), 300000u);
}

TEST(ProcessRunner, AProgramThatCannotStartThrowsAndOneKilledBySignalSaysSo) {
    SpawnProcessRunner runner;
    EXPECT_THROW(runner.run("/nonexistent/program", {}, {}), std::system_error);
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "kill -9 $$"}, {}).exitStatus, 128 + 9);
}

// The browser, the URL opener and scripts never see the secrets Velko was started with; the rest
// of the environment (the session's addresses) reaches them as it is.
TEST(ProcessRunner, ChildrenGetTheEnvironmentWithoutItsSecrets) {
    const std::vector<std::pair<const char*, const char*>> variables{
        {"OPENAI_API_KEY", "sk-test-secret-1"},
        {"ANTHROPIC_API_KEY", "sk-test-secret-2"},
        {"VELKO_DEVELOPER_TOKEN", "dev-secret-3"},
        {"VELKO_TEST_PLAIN", "kept-4"}};
    for (const auto& [name, value] : variables) ::setenv(name, value, 1);

    const std::string run = SpawnProcessRunner().run("/usr/bin/env", {}, {}).output;
    test::TemporaryFolder folder;
    const auto dump = folder.path() / "env";
    ASSERT_TRUE(spawnDetached({"/bin/sh", "-c",
                               "env > '" + dump.string() + ".part' && mv '" + dump.string() +
                                   ".part' '" + dump.string() + "'"}));
    for (int i = 0; i < 200 && !std::filesystem::exists(dump); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::stringstream detached;
    detached << std::ifstream(dump).rdbuf();
    for (const auto& [name, value] : variables) ::unsetenv(name);

    for (const std::string& output : {run, detached.str()}) {
        EXPECT_NE(output.find("VELKO_TEST_PLAIN=kept-4"), std::string::npos) << output;
        EXPECT_NE(output.find("PATH="), std::string::npos);
        for (const char* secret : {"secret-1", "secret-2", "secret-3"}) {
            EXPECT_EQ(output.find(secret), std::string::npos) << secret;
        }
    }
}

// A descriptor of ours that lacks close-on-exec (here: a file, as a library might leave one) does
// not live on in any child, whichever way it is started.
TEST(ProcessRunner, ChildrenInheritNoDescriptorButTheStandardThree) {
    test::TemporaryFolder folder;
    const int leaky = ::open((folder.path() / "open").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(leaky, 3);
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(leaky) +
                              " && echo inherited || echo closed; test -e /proc/self/fd/2";
    EXPECT_EQ(SpawnProcessRunner().run("/bin/sh", {"-c", probe}, {}).output, "closed\n");
    EXPECT_EQ(
        runWithTimeLimit("/bin/sh", {"-c", "test ! -e /proc/self/fd/" + std::to_string(leaky)},
                         std::chrono::seconds(10)),
        0);
    std::promise<int> ended;
    ASSERT_TRUE(spawnDetached({"/bin/sh", "-c", "test ! -e /proc/self/fd/" + std::to_string(leaky)},
                              nullptr, [&ended](int status) { ended.set_value(status); }));
    auto status = ended.get_future();
    ASSERT_EQ(status.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(status.get(), 0);
    ::close(leaky);
}

}  // namespace
}  // namespace velko
