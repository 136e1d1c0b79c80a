/*
 * Exercises the single-instance guard on a Unix socket in a private temporary folder. The first
 * start reports primary and listens on a manual main loop; later starts hand their arguments over
 * and report handedOver. Arguments reach the callback only when the loop runs, in the order sent,
 * and each handover calls it once even when empty. Other tests cover a stale socket file from a
 * dead instance, releasing the listening handle before delivery, a folder other users can enter,
 * and the default path taken from XDG_RUNTIME_DIR.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "AccountsFixture.h"
#include "platform/SingleInstance.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    // Every fixture test puts the socket inside the folder, so the folder's permissions decide
    // whether the guard uses it.
    std::filesystem::path socket() const { return folder.path() / "velko.socket"; }

    test::TemporaryFolder folder;  // mkdtemp makes it private (0700)
    test::LogCapture log;
    ManualMainLoop loop;
    // received gathers the arguments of every handover, and launches counts handovers, empty ones
    // included.
    std::vector<std::string> received;
    int launches = 0;
};

// A launch without arguments still reaches the running instance (which brings itself forward).
TEST_F(SingleInstanceTest, ABareLaunchIsDeliveredAsALaunchWithoutArguments) {
    SingleInstance first(socket());
    ASSERT_EQ(first.start({}), SingleInstance::Outcome::primary);
    // The returned handle keeps listening alive; once it is released, queued messages are no
    // longer delivered.
    auto listening = first.listen(loop, [this](const std::vector<std::string>& m) {
        received.insert(received.end(), m.begin(), m.end());
        ++launches;
    });
    // A temporary instance with no arguments still connects and counts as a handover.
    EXPECT_EQ(SingleInstance(socket()).start({}), SingleInstance::Outcome::handedOver);
    ASSERT_TRUE(loop.runUntil([&] { return launches == 1; }));
    // The empty handover adds nothing to received, yet it still counted as one launch.
    EXPECT_TRUE(received.empty());
}

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsToTheFirstInOrder) {
    SingleInstance first(socket());
    ASSERT_EQ(first.start({}), SingleInstance::Outcome::primary);
    auto listening = first.listen(loop, [this](const std::vector<std::string>& m) {
        received.insert(received.end(), m.begin(), m.end());
        ++launches;
    });

    const std::vector<std::string> urls{
        "tavrin://auth?session=A1&token=t%2B1&user_id=u&email=a%40b.example", "two words & ñ", ""};
    SingleInstance second(socket());
    EXPECT_EQ(second.start(urls), SingleInstance::Outcome::handedOver);
    ASSERT_TRUE(loop.runUntil([&] { return received.size() == urls.size(); }));
    EXPECT_EQ(received, urls);
    EXPECT_TRUE(
        log.contains("📨 [INSTANCE] Velko is already running: handed 3 argument(s) over to it"));

    // Messages arrive on the main loop, never on the listener's thread.
    EXPECT_EQ(SingleInstance(socket()).start({"again"}), SingleInstance::Outcome::handedOver);
    // Right after start returns, nothing new has arrived, because delivery waits for the loop.
    EXPECT_EQ(received.size(), 3u);
    loop.runUntil([&] { return received.size() == 4; });
    EXPECT_EQ(received.back(), "again");
}

TEST_F(SingleInstanceTest, TheSocketOfADeadInstanceIsTakenOverAndRemovedOnExit) {
    {
        // What a crashed instance leaves: a bound socket file that nobody listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket().c_str());
        // Binding creates the socket file; closing without listen or unlink leaves a file that
        // refuses connections, as after a crash.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(socket()));
    {
        SingleInstance instance(socket());
        // The stale file does not cause a handover: the instance becomes primary, and its own
        // arguments are never delivered to itself, so received ends with only "x".
        EXPECT_EQ(instance.start({"tavrin://auth"}), SingleInstance::Outcome::primary);
        auto listening = instance.listen(loop, [this](const std::vector<std::string>& m) {
            received.insert(received.end(), m.begin(), m.end());
            ++launches;
        });
        EXPECT_EQ(SingleInstance(socket()).start({"x"}), SingleInstance::Outcome::handedOver);
        loop.runUntil([&] { return !received.empty(); });
    }
    // Leaving the block destroys the listener and the instance, and with them the socket file.
    EXPECT_FALSE(std::filesystem::exists(socket()));
    EXPECT_EQ(received, std::vector<std::string>{"x"});
}

TEST_F(SingleInstanceTest, NoMessageIsDeliveredOnceListeningHasEnded) {
    SingleInstance first(socket());
    ASSERT_EQ(first.start({}), SingleInstance::Outcome::primary);
    auto listening = first.listen(loop, [this](const std::vector<std::string>& m) {
        received.insert(received.end(), m.begin(), m.end());
        ++launches;
    });
    EXPECT_EQ(SingleInstance(socket()).start({"late"}), SingleInstance::Outcome::handedOver);
    // The handle is released while the message still waits in the loop, so draining the loop drops
    // it.
    listening.reset();  // the message is queued on the loop, not yet delivered
    loop.runUntilIdle();
    EXPECT_TRUE(received.empty());
}

TEST_F(SingleInstanceTest, AFolderOtherUsersCanEnterIsNotUsed) {
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    SingleInstance instance(socket());
    // Refusing the folder still yields primary, so the process runs on without a socket and no
    // file appears.
    EXPECT_EQ(instance.start({}), SingleInstance::Outcome::primary);
    EXPECT_FALSE(std::filesystem::exists(socket()));
    EXPECT_TRUE(log.contains("No private place for"));
}

TEST(SingleInstance, TheDefaultSocketIsInTheRuntimeFolder) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    // With the variable set, the socket sits directly inside it.
    EXPECT_EQ(SingleInstance::defaultSocketPath(), "/run/user/4242/velko.socket");
    ::unsetenv("XDG_RUNTIME_DIR");
    // Without it, the folder name is built from the effective user id, for example velko-1000 for
    // user 1000.
    EXPECT_EQ(SingleInstance::defaultSocketPath().parent_path().filename(),
              "velko-" + std::to_string(::geteuid()));
    // Puts the variable back only if it had been set before.
    if (saved) ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
}

}  // namespace
}  // namespace velko
